/*
 * Shows the profiles with their unlock methods and lets the user add or remove codes. The widget
 * tree is rebuilt from the controller's state whenever the watched holder changes; what survives a
 * rebuild is the set of expanded cards and whether a list was shown. A click on a row starts a
 * detached coroutine that collects the code, asks for the duress mode where one is needed, and
 * calls the controller under a busy overlay. The resulting list change comes back through the
 * holder and a rebuild, so the click handlers never edit the rows themselves.
 */
#include "application/features/access/view/access_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/holder_watch.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/features/access/controller/access_controller.h"
#include "application/features/access/view/code_entry_sheet.h"
#include "application/features/access/view/password_dialog.h"
#include "application/shared/profile_icons.h"
#include "application/shared/profile_widgets.h"
#include "application/shared/secret_ui.h"
#include "application/shared/typed_text.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kPasswordGlyph = 0xE899, kPinGlyph = 0xE8C0, kPatternGlyph = 0xE3EC, kRemoveGlyph = 0xE15B,
                   kAddGlyph = 0xE145, kExpandGlyph = 0xE5CF, kCollapseGlyph = 0xE5CE, kDecoyGlyph = 0xE8F5,
                   kWipeGlyph = 0xE92B;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Any other form gets the password glyph, the same fallback inputFormOf uses.
char32_t formGlyph(const std::string& form) {
    if (form == "pin") return kPinGlyph;
    if (form == "pattern") return kPatternGlyph;
    return kPasswordGlyph;
}

// A modal spinner on the window's sheet layer that a click beside does not close.
class BusySheet : public Sheet {
public:
    BusySheet() {
        setObjectName(QStringLiteral("busyOverlay"));
        setClosesOnClickBeside(false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->addWidget(new BusyRing(36, this), 0, Qt::AlignCenter);
    }
};

// "When this code is entered…": a decoy vault, or delete everything.
class DuressModeSheet : public Sheet {
public:
    // Each row answers the sheet with its mode. A sheet that ends without an answer gives the
    // caller an empty optional, which abandons the add.
    DuressModeSheet() {
        setObjectName(QStringLiteral("duressMode"));
        setAccessibleName(AccessScreen::kModeTitle);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 20, 16, 16);
        layout->setSpacing(6);
        QLabel* title = textLabel(AccessScreen::kModeTitle, OstrelTheme::current().text.titleLarge, this);
        title->setContentsMargins(8, 0, 0, 8);
        layout->addWidget(title);
        auto* decoy = new ListRow(kDecoyGlyph, AccessScreen::kDecoyMode, AccessScreen::kDecoyModeNote, this);
        auto* wipe = new ListRow(kWipeGlyph, AccessScreen::kDeleteMode, AccessScreen::kDeleteModeNote, this);
        layout->addWidget(decoy);
        layout->addWidget(wipe);
        connect(decoy, &QAbstractButton::clicked, this, [this] { answer(DuressMode::decoy); });
        connect(wipe, &QAbstractButton::clicked, this, [this] { answer(DuressMode::deleteAll); });
    }
};

// A profile's card: its icon, name and method count; the body shows when expanded.
class ProfileCard : public QWidget {
public:
    // `toggled` reports the new open state after each click on the header, so the screen can
    // restore it when the card is built anew.
    ProfileCard(const ProfileCredentials& profile, QWidget* body, bool open, std::function<void(bool)> toggled,
                QWidget* parent)
        : QWidget(parent), m_body(body) {
        setObjectName(q("card-" + profile.profile.id));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* panel = new QFrame(this);
        setRole(panel, WidgetRole::Card);
        auto* inner = new QVBoxLayout(panel);
        inner->setContentsMargins(0, 0, 0, 8);
        m_header = new ListRow(ProfileIcons::byId(profile.profile.iconId), q(profile.profile.name),
                               q(methodsSubtitle(profile)), panel);
        m_header->setObjectName(q("header-" + profile.profile.id));
        inner->addWidget(m_header);
        // The panel takes ownership of the body, which the screen creates without a parent.
        body->setParent(panel);
        // The visibility has to be set after setParent, which hides a widget. Setting it
        // explicitly to false also keeps a closed body hidden when the card around it is shown,
        // since Qt shows only children that were not explicitly hidden.
        body->setVisible(open);
        inner->addWidget(body);
        layout->addWidget(panel);
        connect(m_header, &QAbstractButton::clicked, this, [this, toggled] {
            // isHidden reads the body's own flag, whereas isVisible would also be false while a
            // window or page around it is not shown. The next line reads the flag again, so it
            // passes the new state: a closed body reports true.
            m_body->setVisible(m_body->isHidden());
            toggled(!m_body->isHidden());
        });
    }
    QAbstractButton* header() const { return m_header; }

private:
    QWidget* m_body;
    ListRow* m_header = nullptr;
};

}  // namespace

// The screen takes ownership of the watch and connects before the first build, so a later change
// is not missed. A null watch is accepted and leaves the page with its title only.
AccessScreen::AccessScreen(HolderWatch<AccessController>* access, QWidget* parent)
    : QWidget(parent), m_access(access) {
    setObjectName(QStringLiteral("accessScreen"));
    m_column = pageColumn(this, kTitle);
    if (m_access) {
        m_access->setParent(this);
        connect(m_access, &HolderWatchBase::changed, this, &AccessScreen::rebuild);
    }
    rebuild();
}

// 0 gives the "none" text and 2 gives "2 set".
QString AccessScreen::countText(int count) { return count == 0 ? kNoneSet : QStringLiteral("%1 set").arg(count); }

// Replaces everything below the title with one of four pages: progress, error, nothing, or the
// profiles. Without a holder the page stays as it is.
void AccessScreen::rebuild() {
    if (!m_access || !m_access->holder()) return;
    const AsyncValue<const std::vector<AccessProfile>> state = m_access->holder()->state();
    // While the list is read again after a change, the one shown stays.
    if (state.isLoading() && m_shown) return;
    clearLayout(m_column);
    QWidget* host = m_column->parentWidget();
    // Records whether this pass had a value. After an error it is false, so a later loading state
    // draws the progress bar instead of keeping the error on screen.
    m_shown = state.hasValue();
    if (state.isLoading()) {
        auto* progress = new QProgressBar(host);
        // An empty range makes Qt draw a busy indicator without a percentage.
        progress->setRange(0, 0);
        m_column->addWidget(progress);
        m_column->addStretch();
        return;
    }
    if (state.hasError()) {
        QString text = QStringLiteral("Unknown error");
        try {
            // The state holds only an exception_ptr, and rethrowing it is the way to reach the
            // message.
            std::rethrow_exception(state.error);
        } catch (const std::exception& error) {
            text = QString::fromUtf8(error.what());
        } catch (...) {
            // Not a standard exception: the text stays "Unknown error".
        }
        QLabel* label = textLabel(text, OstrelTheme::current().text.bodyMedium.withTone(Tone::Danger), host);
        label->setAlignment(Qt::AlignCenter);
        m_column->addStretch();
        m_column->addWidget(label);
        m_column->addStretch();
        return;
    }
    // An empty list is what the controller reports without an open session; the column then stays
    // blank.
    if (!state.value || state.value->empty()) return;
    const std::vector<AccessProfile>& ordered = *state.value;
    // A single profile needs no card to fold, so its body goes straight onto the page and is built
    // as an own profile. cardHeader finds nothing in this layout.
    if (ordered.size() == 1) {
        m_column->addWidget(body(ordered.front().credentials, true, host));
    } else {
        for (const auto& [profile, own] : ordered) {
            // The callback below outlives this loop and the state copy, so it captures its own
            // copy of the id.
            const std::string id = profile.profile.id;
            // Cards that were open stay open across a rebuild.
            auto* card = new ProfileCard(profile, body(profile, own, nullptr), m_expanded.count(id) > 0,
                                         [this, id](bool open) {
                                             if (open) {
                                                 m_expanded.insert(id);
                                             } else {
                                                 m_expanded.erase(id);
                                             }
                                         },
                                         host);
            m_column->addWidget(card);
        }
    }
    m_column->addStretch();
}

// The object name and the "profileId" property are what profiles() searches for; changing either
// here breaks that lookup.
QWidget* AccessScreen::body(const ProfileCredentials& profile, bool own, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("body"));
    box->setProperty("profileId", q(profile.profile.id));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(4);
    layout->addWidget(section(profile, own, false, box));
    layout->addWidget(section(profile, own, true, box));
    return box;
}

QWidget* AccessScreen::section(const ProfileCredentials& profile, bool own, bool duress, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(2);
    const OstrelTypography& type = OstrelTheme::current().text;
    layout->addWidget(textLabel(duress ? kDuress : kAccess, type.labelMedium.withTone(Tone::Muted), box));
    if (duress) {
        QLabel* warning = textLabel(kDuressWarning, type.bodySmall.withTone(Tone::Muted), box);
        warning->setWordWrap(true);
        layout->addWidget(warning);
    }
    // Only the offered forms get a row. A pattern entry has none, yet it counts in the card
    // header: two passwords and one pattern read "3 unlock methods" above a password row with "2
    // set".
    for (const std::string& form : kAccessRowForms) layout->addWidget(methodRow(profile, own, duress, form, box));
    return box;
}

QWidget* AccessScreen::methodRow(const ProfileCredentials& profile, bool own, bool duress, const std::string& form,
                                 QWidget* parent) {
    const InputForm words = inputFormOf(form);
    const int count = methodCount(profile, duress, form);
    auto* row = new QWidget(parent);
    // The name follows the scheme row() looks up, for example "<id>/duress/pin", and has to change
    // together with it.
    row->setObjectName(q(profile.profile.id + (duress ? "/duress/" : "/access/") + form));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 0, 4);
    line->setSpacing(12);
    auto* icon = new QLabel(row);
    icon->setPixmap(MaterialIcons::icon(formGlyph(form), Tone::Muted).pixmap(22, 22));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    const OstrelTypography& type = OstrelTheme::current().text;
    texts->addWidget(textLabel(q(words.title), type.bodyLarge, row));
    QLabel* counted = textLabel(countText(count), type.bodySmall.withTone(Tone::Muted), row);
    counted->setObjectName(QStringLiteral("count"));
    texts->addWidget(counted);
    line->addLayout(texts, 1);
    // Offering removal is decided from the count at build time; the repository still has the last
    // word and can answer that the code is the last password or the one signed in with.
    if (offersRemove(count, duress, form)) {
        QToolButton* remove = iconButton(kRemoveGlyph, QStringLiteral("Remove a ") + q(words.noun), Tone::Text, row);
        line->addWidget(remove);
        // The lambda holds copies of the profile and form, because the references passed to this
        // function end before a click arrives. The coroutine takes them by value too, so a rebuild
        // that deletes this row does not disturb a running removal.
        connect(remove, &QToolButton::clicked, this,
                [this, profile, duress, form] { detach(this, this->remove(profile, duress, form)); });
    }
    QToolButton* add = iconButton(kAddGlyph, QStringLiteral("Add a ") + q(words.noun), Tone::Accent, row);
    line->addWidget(add);
    connect(add, &QToolButton::clicked, this,
            [this, profile, own, duress, form] { detach(this, this->add(profile, own, duress, form)); });
    return row;
}

// Lists the ids of the profiles whose bodies are on the page, folded ones included, since
// findChildren also returns hidden widgets.
QStringList AccessScreen::profiles() const {
    QStringList names;
    for (QWidget* body : findChildren<QWidget*>(QStringLiteral("body"))) names << body->property("profileId").toString();
    return names;
}

QWidget* AccessScreen::row(const std::string& profileId, bool duress, const std::string& form) const {
    return findChild<QWidget*>(q(profileId + (duress ? "/duress/" : "/access/") + form));
}

// Null when the profile has no card, as with a single profile.
QAbstractButton* AccessScreen::cardHeader(const std::string& profileId) const {
    return findChild<QAbstractButton*>(q("header-" + profileId));
}

// Passwords are typed in a dialog and the other forms in the code entry sheet. `confirm` is true
// for adding and false for removing, where a mistyped code simply matches nothing.
QCoro::Task<std::optional<TypedCode>> AccessScreen::collect(const InputForm& form, bool confirm) {
    if (form.form == "password") return showPasswordDialog(this, confirm, q(form.noun));
    return showCodeEntrySheet(this, form.kind, confirm);
}

QCoro::Task<std::optional<DuressMode>> AccessScreen::pickDuressMode() {
    return showSheet<DuressMode>(this, new DuressModeSheet);
}

void AccessScreen::toast(const QString& text) { showSnack(this, text, 4000); }

namespace {

// Runs `action` under the busy overlay; a failure says so (a lock-out says how long to
// wait) while the screen is still shown. The overlay closes either way.
template <class Action>
QCoro::Task<> underBusy(QPointer<AccessScreen> self, std::function<void(const QString&)> toast, Action action) {
    // Without a sheet host the action still runs, just with no overlay.
    SheetHost* host = self ? SheetHost::of(self) : nullptr;
    // The overlay belongs to the window's sheet layer and may be deleted with it during the wait,
    // hence the QPointer checked before dismissing.
    QPointer<Sheet> overlay;
    if (host) {
        auto* busy = new BusySheet;
        overlay = busy;
        host->present(busy, host);
    }
    try {
        // `action` is a lambda coroutine, and its captures live in the closure object, not in the
        // coroutine's frame. The closure is a by-value parameter here, so it lasts until the
        // awaited task has finished; calling a temporary closure instead would leave the captures
        // dangling after the first suspension.
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (const GuessLockedOut& lockedOut) {
        // This handler comes before the general one so that the lock-out's own message is shown
        // instead of the generic failure text.
        if (self) toast(QString::fromStdString(lockedOut.what()));
    } catch (const std::exception&) {
        if (self) toast(AccessScreen::kFailed);
    }
    if (overlay) overlay->dismiss();
}

}  // namespace

// Nothing is sent to the controller until all input is complete, so closing either the code entry
// or the mode sheet leaves the vault unchanged.
QCoro::Task<> AccessScreen::add(ProfileCredentials profile, bool own, bool duress, std::string form) {
    QPointer<AccessScreen> self(this);
    const InputForm words = inputFormOf(form);
    QCoro::Task<std::optional<TypedCode>> reading = collect(words, true);
    std::optional<TypedCode> typed = co_await std::move(reading);
    // Stops on a cancelled entry, a null or empty code, or a screen destroyed during the wait. The
    // controller throws on a null code, so it must not get past here.
    if (!typed || !*typed || (*typed)->text().empty() || !self) co_return;
    const TypedCode secret = *typed;
    // Drops the second handle to the code, so that it does not stay in this frame through the
    // waits below.
    typed.reset();
    std::optional<DuressMode> mode;
    // Only an own profile has the choice. For another profile the mode stays empty and planAdd
    // picks the delete-all operation.
    if (duress && own) {
        QCoro::Task<std::optional<DuressMode>> choosing = pickDuressMode();
        mode = co_await std::move(choosing);
        if (!mode || !self) co_return;
    }
    // Kept for the whole add: a rebuild of the handle may replace the holder meanwhile.
    std::shared_ptr<AccessController> access = m_access ? m_access->holder() : nullptr;
    if (!access) co_return;
    // Captures the guarded pointer instead of `this`, so the action can report its result after
    // the screen is gone; the text is then dropped.
    auto toast = [self](const QString& text) {
        if (self) self->toast(text);
    };
    // The capture of `access` keeps the controller alive until the add has finished. A conflict is
    // an ordinary result with its own text, whereas a thrown failure goes to underBusy. If the
    // session has closed meanwhile, no message appears.
    auto action = [access, profile, own, duress, mode, words, secret, toast]() -> QCoro::Task<> {
        QCoro::Task<AddResult> adding = access->add(profile, own, duress, mode, words, secret);
        const AddResult result = co_await std::move(adding);
        switch (result.status) {
            case AddResult::Status::added: toast(kAdded); break;
            case AddResult::Status::conflict: toast(q(result.conflict)); break;
            case AddResult::Status::noSession: break;
        }
    };
    QCoro::Task<> running = underBusy(self, toast, action);
    co_await std::move(running);
}

// Takes the same path as add, without confirmation or mode. The typed code itself selects the
// method to remove, so the user does not pick an entry from a list.
QCoro::Task<> AccessScreen::remove(ProfileCredentials profile, bool duress, std::string form) {
    QPointer<AccessScreen> self(this);
    const InputForm words = inputFormOf(form);
    QCoro::Task<std::optional<TypedCode>> reading = collect(words, false);
    std::optional<TypedCode> typed = co_await std::move(reading);
    if (!typed || !*typed || (*typed)->text().empty() || !self) co_return;
    const TypedCode secret = *typed;
    typed.reset();
    // The holder is fetched after the input, so the removal goes to the controller that is current
    // when the code is complete.
    std::shared_ptr<AccessController> access = m_access ? m_access->holder() : nullptr;
    if (!access) co_return;
    auto toast = [self](const QString& text) {
        if (self) self->toast(text);
    };
    auto action = [access, profile, duress, words, secret, toast]() -> QCoro::Task<> {
        QCoro::Task<std::optional<RemoveOutcome>> removing = access->remove(profile, duress, words, secret);
        const std::optional<RemoveOutcome> outcome = co_await std::move(removing);
        // No outcome means no session was open, and nothing is shown.
        if (outcome) toast(q(removeMessage(*outcome, words.noun)));
    };
    QCoro::Task<> running = underBusy(self, toast, action);
    co_await std::move(running);
}

}  // namespace ostrel
