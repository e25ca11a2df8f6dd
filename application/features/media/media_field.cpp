/*
 * Lets the user attach one image, video, recording or file to a field, and look at, replace or
 * delete it. What is shown follows from the busy flag, the attachment, the confirmed flag and the
 * kind; a change to these is followed by rebuild(), which discards the current view and builds the
 * next. Import, capture and recording first make sure there is an owning node, then store through
 * the shared attacher and end in adopt(); deleting and replacing end in removeShown(). The work
 * runs in coroutines that hold a QPointer to the field and test it after a wait, because the
 * widget may be destroyed meanwhile.
 */
#include "application/features/media/media_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "application/core/async/detach.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_glyphs.h"
#include "application/features/media/media_preview.h"
#include "application/features/media/media_texts.h"
#include "application/features/media/media_thumbnail.h"
#include "application/features/media/media_viewer.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using domain::MediaKind;

namespace {

char32_t captureIcon(MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return mediaglyph::kCamera;
        case MediaKind::video: return mediaglyph::kVideo;
        case MediaKind::audio: return mediaglyph::kMic;
        case MediaKind::file: return mediaglyph::kUpload;
    }
    return mediaglyph::kUpload;
}

// Asked once an imported file is stored: "Keep it" answers no, as dismissing does.
QCoro::Task<bool> askRemoveOriginal(QPointer<QWidget> anchor) {
    // Time passes between the start of an import and this question. With the anchor gone there is
    // nothing to show the sheet on, so the answer is no, as for "Keep it".
    if (!anchor) co_return false;
    auto* sheet = new QuestionSheet({.title = QStringLiteral("Remove the original?"),
                                     .text = QStringLiteral("The file is now stored encrypted in Ostrel. The copy in "
                                                            "your photo library is not protected \u2014 anything with "
                                                            "photo access can read it."),
                                     .action = QStringLiteral("Remove"),
                                     .cancel = QStringLiteral("Keep it")});
    QCoro::Task<std::optional<bool>> shown = showSheet<bool>(anchor, sheet);
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

QToolButton* mutedTextButton(char32_t icon, const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setIcon(MaterialIcons::icon(icon, Tone::Muted));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QString mediaFieldSizeLine(MediaKind kind, std::int64_t byteLength) {
    return MediaField::kindWord(kind) + QStringLiteral(" · ") + QString::fromStdString(mediaSizeText(byteLength));
}

MediaField::MediaField(Parts parts, std::string nodeId, std::string fieldId, MediaKind kind,
                       std::function<void(bool)> onConfirmed, QWidget* parent)
    : QWidget(parent),
      m_parts(std::move(parts)),
      m_nodeId(std::move(nodeId)),
      m_fieldId(std::move(fieldId)),
      m_kind(kind),
      m_onConfirmed(std::move(onConfirmed)) {
    setObjectName(QStringLiteral("mediaField"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The first view is built before the two lookups below report back, so the field has content
    // from the start. Each lookup rebuilds it if its result matters.
    rebuild();
    detach(this, resolveCanCapture());
    // The stored attachment shows after the first frame.
    QTimer::singleShot(0, this, [this] { detach(this, load()); });
}

MediaField::~MediaField() = default;

// The order of the tests is the priority: busy hides everything else, and the confirmed flag
// counts only while there is an attachment. A stored, confirmed recording gives collapsed; once it
// is removed, the same audio field gives console, whatever the flag says.
MediaField::View MediaField::viewFor(bool busy, bool hasAttachment, bool confirmed, MediaKind kind) {
    if (busy) return View::busy;
    if (hasAttachment) return confirmed ? View::collapsed : View::review;
    return kind == MediaKind::audio ? View::console : View::chooser;
}

// Lets load() pass over an attachment whose type does not match the field's kind.
bool MediaField::fits(const MediaAttachment& media, MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return media.isImage();
        case MediaKind::video: return media.isVideo();
        case MediaKind::audio: return media.isAudio();
        case MediaKind::file: return media.isFile();
    }
    return false;
}

// Capitalised for the size line; the questions lower it, as in "Replace this video?".
QString MediaField::kindWord(MediaKind kind) {
    switch (kind) {
        case MediaKind::image: return QStringLiteral("Image");
        case MediaKind::video: return QStringLiteral("Video");
        case MediaKind::audio: return QStringLiteral("Audio");
        case MediaKind::file: return QStringLiteral("File");
    }
    return QStringLiteral("File");
}

MediaField::View MediaField::view() const { return viewFor(m_busy, m_attachment.has_value(), m_confirmed, m_kind); }

// Fetches the attacher on first need and keeps it for later calls. The result is null when there
// is no source or the source gave none, so callers test it.
QCoro::Task<std::shared_ptr<MediaAttacher>> MediaField::attacher() {
    if (!m_attacher && m_parts.attacher) {
        QPointer<MediaField> self(this);
        QCoro::Task<std::shared_ptr<MediaAttacher>> getting = m_parts.attacher();
        std::shared_ptr<MediaAttacher> got = co_await std::move(getting);
        // The member below cannot be written once the field is gone. Throwing also keeps the
        // calling coroutine from going on as if it had merely got no attacher.
        if (!self) throw OwnerGone();
        m_attacher = got;
    }
    // The caller gets its own share, which keeps the attacher alive through the caller's later
    // waits even if the field is destroyed.
    co_return std::shared_ptr<MediaAttacher>(m_attacher);
}

// Attachments are stored under a node id, which the field may not have yet. In that case
// storeOwner is asked for one and the answer is kept, so a second import does not ask again. False
// means the caller must stop: no storeOwner, no id given, or the field is gone.
QCoro::Task<bool> MediaField::ensureOwner() {
    if (!m_nodeId.empty()) co_return true;
    if (!m_parts.storeOwner) co_return false;
    QPointer<MediaField> self(this);
    QCoro::Task<std::optional<std::string>> storing = m_parts.storeOwner();
    const std::optional<std::string> id = co_await std::move(storing);
    if (!self || !id) co_return false;
    m_nodeId = *id;
    co_return true;
}

QCoro::Task<void> MediaField::load() {
    if (m_nodeId.empty()) co_return;
    QPointer<MediaField> self(this);
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = attacher();
    std::shared_ptr<MediaAttacher> media = co_await std::move(getting);
    if (!self || !media) co_return;
    std::optional<MediaAttachment> found = media->forField(m_nodeId, m_fieldId);
    // An attachment of another kind is treated like none: the field keeps its chooser or console.
    if (!found || !fits(*found, m_kind)) co_return;
    m_attachment = *found;
    // An attachment found in the store was accepted earlier, so it goes straight to the collapsed
    // view instead of review. This first rebuild shows it without its picture; the second one,
    // after the read, adds it.
    setConfirmed(true);
    rebuild();
    if (!found->isImage() && !found->isPdf()) co_return;
    QCoro::Task<std::optional<Bytes>> reading = media->read(*found);
    std::optional<Bytes> bytes = co_await std::move(reading);
    // During the read the user may have deleted or replaced the attachment. The bytes then belong
    // to something no longer shown and are dropped.
    if (!self || !bytes || m_attachment != found) co_return;
    m_preview = std::make_shared<const Bytes>(std::move(*bytes));
    rebuild();
}

QCoro::Task<void> MediaField::resolveCanCapture() {
    // Only images and videos ask about capture: audio has its console, and a plain file is
    // selected.
    if (m_kind != MediaKind::image && m_kind != MediaKind::video) co_return;
    QPointer<MediaField> self(this);
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = attacher();
    std::shared_ptr<MediaAttacher> media = co_await std::move(getting);
    if (!self || !media) co_return;
    QCoro::Task<bool> asking = media->source().canCapture(m_kind);
    const bool can = co_await std::move(asking);
    if (!self) co_return;
    m_canCapture = can;
    // Only the chooser depends on this answer. Rebuilding another view would needlessly discard
    // its widgets.
    if (view() == View::chooser) rebuild();
}

// Does not rebuild. Callers set m_attachment first, then call this, then rebuild(), so the view is
// computed from a matching pair. The callback runs even when the value stays the same, for
// instance on a removal from review.
void MediaField::setConfirmed(bool value) {
    m_confirmed = value;
    if (m_onConfirmed) m_onConfirmed(value);
}

void MediaField::setBusy(bool value) {
    m_busy = value;
    rebuild();
}

// Takes over an attachment that was just stored. It reads through m_attacher directly, so it may
// be called only after attacher() has returned one, as the import, capture and recording paths do.
QCoro::Task<void> MediaField::adopt(MediaAttachment media) {
    QPointer<MediaField> self(this);
    m_attachment = media;
    // Dropped before the rebuild, or the new attachment would appear with the previous one's
    // picture until its own bytes are read.
    m_preview.reset();
    // A recording is confirmed at once and collapses to its player. The other kinds start in
    // review and wait for Done.
    setConfirmed(media.isAudio());
    rebuild();
    if (!media.isImage() && !media.isPdf()) co_return;
    QCoro::Task<std::optional<Bytes>> reading = m_attacher->read(media);
    std::optional<Bytes> bytes = co_await std::move(reading);
    if (!self || !bytes || m_attachment != media) co_return;
    m_preview = std::make_shared<const Bytes>(std::move(*bytes));
    rebuild();
}

// The outer optional tells whether the step ran to its end, the inner one what it produced. An
// empty outer means that the step threw and the user was told, or that the field is gone: the
// caller just stops. A set outer with an empty inner means no result or no attacher, and the
// caller shows its own message. The step is taken by value, so its captures live in this
// coroutine's frame until it is done.
QCoro::Task<std::optional<std::optional<MediaAttachResult>>> MediaField::runBusy(Step step) {
    QPointer<MediaField> self(this);
    // The busy view replaces the buttons, so no second import or capture can be started from them
    // while the step runs.
    setBusy(true);
    std::optional<MediaAttachResult> result;
    try {
        QCoro::Task<std::shared_ptr<MediaAttacher>> getting = attacher();
        std::shared_ptr<MediaAttacher> media = co_await std::move(getting);
        if (media) {
            QCoro::Task<std::optional<MediaAttachResult>> running = step(*media);
            result = co_await std::move(running);
        }
    } catch (const std::exception& error) {
        // A step that throws still ends the spinner and says what went wrong.
        if (self) {
            setBusy(false);
            showSnack(this, QString::fromUtf8(error.what()));
        }
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    setBusy(false);
    co_return std::optional<std::optional<MediaAttachResult>>(std::move(result));
}

QCoro::Task<void> MediaField::importFile() {
    QPointer<MediaField> self(this);
    QCoro::Task<bool> owning = ensureOwner();
    if (!co_await std::move(owning) || !self) co_return;
    // The question may come up after the field is gone, so the callback holds a guarded pointer
    // and not the field itself.
    QPointer<QWidget> anchor(this);
    auto askRemove = [anchor] { return askRemoveOriginal(anchor); };
    // Built only after ensureOwner(), which may have just set m_nodeId. The step carries copies of
    // the ids and the kind, so it does not reach into the field while it runs.
    QCoro::Task<std::optional<std::optional<MediaAttachResult>>> running =
        runBusy([askRemove, fieldId = m_fieldId, kind = m_kind, nodeId = m_nodeId](MediaAttacher& media) {
            return media.import(askRemove, fieldId, kind, nodeId);
        });
    const std::optional<std::optional<MediaAttachResult>> ran = co_await std::move(running);
    if (!self || !ran) co_return;
    const std::optional<MediaAttachResult>& result = *ran;
    if (!result) {
        showSnack(this, QString::fromUtf8(kImportFailed));
        co_return;
    }
    const OriginalDisposition disposition = result->disposition;
    QCoro::Task<void> adopting = adopt(result->attachment);
    co_await std::move(adopting);
    if (!self) co_return;
    // Told last, once the new attachment is in place. A disposition other than these two gives no
    // message.
    if (disposition == OriginalDisposition::deleted) showSnack(this, QString::fromUtf8(kRemovedOriginal));
    if (disposition == OriginalDisposition::kept) showSnack(this, QString::fromUtf8(kKeptOriginal));
}

// Takes the same path as importFile(), but with no original to ask about: owner first, then the
// step under the busy view, then adopt().
QCoro::Task<void> MediaField::captureMedia() {
    QPointer<MediaField> self(this);
    QCoro::Task<bool> owning = ensureOwner();
    if (!co_await std::move(owning) || !self) co_return;
    QCoro::Task<std::optional<std::optional<MediaAttachResult>>> running =
        runBusy([fieldId = m_fieldId, kind = m_kind, nodeId = m_nodeId](MediaAttacher& media) {
            return media.capture(fieldId, kind, nodeId);
        });
    const std::optional<std::optional<MediaAttachResult>> ran = co_await std::move(running);
    if (!self || !ran) co_return;
    if (!*ran) {
        showSnack(this, QString::fromUtf8(kNothingCaptured));
        co_return;
    }
    QCoro::Task<void> adopting = adopt((*ran)->attachment);
    co_await std::move(adopting);
}

// Checks the field before entering its member coroutine, since the console may hand over a
// recording after the field is gone. False tells it that nothing was stored.
QCoro::Task<bool> MediaField::recordInto(QPointer<MediaField> field, Bytes recording, Bytes waveform) {
    if (!field) co_return false;
    QCoro::Task<bool> storing = field->onRecorded(std::move(recording), std::move(waveform));
    co_return co_await std::move(storing);
}

// Does not use runBusy(): the busy view would replace the console and delete it, along with the
// recording it still holds. The answer is true exactly when the attachment was stored.
QCoro::Task<bool> MediaField::onRecorded(Bytes recording, Bytes waveform) {
    QPointer<MediaField> self(this);
    // Not stored, the recording stays in the console for another try.
    QCoro::Task<bool> owning = ensureOwner();
    if (!co_await std::move(owning) || !self) co_return false;
    std::optional<MediaAttachResult> result;
    // This text serves when there is no attacher or no result; an exception puts its own message
    // in its place.
    QString failure = QString::fromUtf8(kRecordingNotSaved);
    try {
        QCoro::Task<std::shared_ptr<MediaAttacher>> getting = attacher();
        std::shared_ptr<MediaAttacher> media = co_await std::move(getting);
        if (media) {
            QCoro::Task<std::optional<MediaAttachResult>> storing =
                media->attachBytes(std::move(recording), m_fieldId, m_nodeId, std::move(waveform));
            result = co_await std::move(storing);
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // With the field gone there is nothing to update, but a recording that did get stored is still
    // reported as such.
    if (!self) co_return result.has_value();
    if (!result) {
        showSnack(this, failure);
        co_return false;
    }
    // The console stays until the attachment is stored; only now does it give way.
    QCoro::Task<void> adopting = adopt(result->attachment);
    co_await std::move(adopting);
    co_return true;
}

QCoro::Task<bool> MediaField::confirmRemoval(const QString& title, const QString& message, const QString& action) {
    QCoro::Task<bool> asking = ask(this, {title, message, action, true});
    co_return co_await std::move(asking);
}

QCoro::Task<void> MediaField::removeShown() {
    if (!m_attachment || !m_attacher) co_return;
    // Removed from the store before the members are cleared: the call needs the attachment they
    // hold, and if it throws, the field goes on showing what is still there.
    m_attacher->remove(*m_attachment);
    m_attachment.reset();
    m_preview.reset();
    setConfirmed(false);
    rebuild();
}

// Opens no picker itself. After a yes the current attachment is removed, which brings back the
// chooser or console where the user picks the next one. The old one is therefore already gone if
// they then pick nothing.
QCoro::Task<void> MediaField::replace() {
    QPointer<MediaField> self(this);
    const QString word = kindWord(m_kind).toLower();
    QCoro::Task<bool> asking =
        confirmRemoval(QStringLiteral("Replace this ") + word + QStringLiteral("?"),
                       QStringLiteral("The current ") + word +
                           QStringLiteral(" will be discarded so you can capture or select a new one."),
                       QStringLiteral("Replace"));
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    co_await removeShown();
}

// Only asks; removing is left to the caller. For an image the title reads "Remove this image?".
QCoro::Task<bool> askRemoveAttachment(QWidget* anchor, MediaKind kind) {
    const QString word = MediaField::kindWord(kind).toLower();
    QCoro::Task<bool> asking = ask(anchor, {QStringLiteral("Remove this ") + word + QStringLiteral("?"),
                                            QStringLiteral("The field stays \u2014 you can capture or select "
                                                           "another. The ") +
                                                word + QStringLiteral(" is deleted from this device."),
                                            QStringLiteral("Remove"), true});
    co_return co_await std::move(asking);
}

QCoro::Task<void> MediaField::deleteAttachment() {
    QPointer<MediaField> self(this);
    QCoro::Task<bool> asking = askRemoveAttachment(this, m_kind);
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    co_await removeShown();
}

QCoro::Task<void> MediaField::open() {
    if (!m_attachment || !m_attacher) co_return;
    QPointer<MediaField> self(this);
    // A copy, because m_attachment can change while the viewer is open; it is compared with the
    // member afterwards.
    const MediaAttachment media = *m_attachment;
    QCoro::Task<std::optional<std::string>> shown = showMediaViewer(this, m_attacher, media, m_preview);
    const std::optional<std::string> result = co_await std::move(shown);
    // An empty result, from a viewer closed without a choice, also differs from the delete result
    // and ends here. The last test keeps a Delete meant for one attachment from reaching another
    // that took its place.
    if (!self || result != std::string(MediaViewer::kDeleteResult) || m_attachment != media) co_return;
    // The viewer's Delete only asks for it: the one question is asked here.
    co_await deleteAttachment();
}

void MediaField::rebuild() {
    const View now = view();
    if (m_shown) {
        // Rebuilds are often started by a button inside the shown view, such as Done or Change.
        // Deleting that view directly would destroy the button while its click is still being
        // handled, so it is taken out and hidden now and deleted from the event loop.
        m_layout->removeWidget(m_shown);
        m_shown->hide();
        m_shown->deleteLater();
    }
    QWidget* built = nullptr;
    switch (now) {
        case View::busy: {
            built = new QLabel(QStringLiteral("Working\u2026"), this);
            built->setObjectName(QStringLiteral("mediaBusy"));
            static_cast<QLabel*>(built)->setAlignment(Qt::AlignCenter);
            break;
        }
        case View::chooser: built = buildChooser(); break;
        case View::review: built = buildReview(); break;
        case View::collapsed: built = buildCollapsed(); break;
        case View::console: built = buildConsole(); break;
    }
    m_shownView = now;
    m_shown = built;
    m_layout->addWidget(built);
}

QWidget* MediaField::buildChooser() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("mediaChooser"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Select is there in any case, Capture only once resolveCanCapture() has said yes. With equal
    // stretch the two share the width, and Select alone fills it.
    if (m_canCapture) {
        QPushButton* capture = roleButton(QStringLiteral("Capture"), int(WidgetRole::OutlinedButton), row);
        capture->setIcon(MaterialIcons::icon(captureIcon(m_kind), Tone::Text));
        layout->addWidget(capture, 1);
        connect(capture, &QPushButton::clicked, this, [this] { detach(this, captureMedia()); });
    }
    QPushButton* select = roleButton(QStringLiteral("Select"), int(WidgetRole::OutlinedButton), row);
    select->setIcon(MaterialIcons::icon(mediaglyph::kFolder, Tone::Text));
    layout->addWidget(select, 1);
    connect(select, &QPushButton::clicked, this, [this] { detach(this, importFile()); });
    return row;
}

QWidget* MediaField::buildReview() {
    // viewFor() gives review only with an attachment present, so the dereference holds. The
    // reference is for use while building; the click handlers capture the field instead, because
    // the attachment may be reset before they run.
    const MediaAttachment& media = *m_attachment;
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("mediaReview"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    QToolButton* remove = mutedTextButton(mediaglyph::kDelete, QStringLiteral("Delete"), box);
    QToolButton* again = mutedTextButton(mediaglyph::kReplace, QStringLiteral("Replace"), box);
    QToolButton* done = iconButton(mediaglyph::kCheck, QStringLiteral("Done"), Tone::Accent, box);
    connect(remove, &QToolButton::clicked, this, [this] { detach(this, deleteAttachment()); });
    connect(again, &QToolButton::clicked, this, [this] { detach(this, replace()); });
    connect(done, &QToolButton::clicked, this, [this] {
        setConfirmed(true);
        rebuild();
    });
    // Audio gets here through Change, since load() and adopt() both confirm it at once. Its player
    // takes the full width, so the actions go in a row below.
    if (media.isAudio()) {
        column->addWidget(new AudioPlayerBar(m_attacher, media, box));
        auto* actions = new QHBoxLayout();
        actions->addWidget(remove);
        actions->addWidget(again);
        actions->addStretch(1);
        actions->addWidget(done);
        column->addLayout(actions);
        return box;
    }
    auto* row = new QHBoxLayout();
    column->addLayout(row);
    // m_preview is null until the bytes are read, and stays so for videos and for files other than
    // PDFs. The rebuild after the read makes a new thumbnail with the picture.
    row->addWidget(new MediaThumbnail(media, m_preview, [this] { detach(this, open()); }, box));
    auto* middle = new QVBoxLayout();
    QLabel* line = textLabel(mediaFieldSizeLine(m_kind, media.byteLength),
                             OstrelTheme::current().text.bodySmall.withTone(Tone::Muted), box);
    line->setObjectName(QStringLiteral("mediaSize"));
    middle->addWidget(line);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(remove);
    buttons->addWidget(again);
    buttons->addStretch(1);
    middle->addLayout(buttons);
    row->addLayout(middle, 1);
    row->addWidget(done);
    return box;
}

QWidget* MediaField::buildCollapsed() {
    // As in review, this view is chosen only while there is an attachment.
    const MediaAttachment& media = *m_attachment;
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("mediaCollapsed"));
    if (media.isAudio()) {
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new AudioPlayerBar(m_attacher, media, box), 1);
        QToolButton* change = iconButton(mediaglyph::kEdit, QStringLiteral("Change"), Tone::Muted, box);
        row->addWidget(change);
        // Change only takes back the confirmation and so returns to review. The stored attachment
        // is untouched, and Done there leads back here.
        connect(change, &QToolButton::clicked, this, [this] {
            setConfirmed(false);
            rebuild();
        });
        return box;
    }
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* preview = new MediaPreview(media, m_preview, captureIcon(m_kind), 56, [this] { detach(this, open()); }, box);
    layout->addWidget(preview, 0, Qt::AlignLeft);
    // The button is a child of the preview and sits in its corner, so it goes away with the
    // preview on the next rebuild.
    QToolButton* change = iconButton(mediaglyph::kEdit, QStringLiteral("Change"), Tone::Text, preview);
    preview->setCorner(change);
    connect(change, &QToolButton::clicked, this, [this] {
        setConfirmed(false);
        rebuild();
    });
    return box;
}

QWidget* MediaField::buildConsole() {
    if (m_parts.console) {
        // The console keeps this callback and may call it late, so it holds a guarded pointer,
        // which recordInto() tests. Without a console the field offers only the text below.
        QPointer<MediaField> self(this);
        return m_parts.console(
            [self](Bytes recording, Bytes waveform) {
                return recordInto(self, std::move(recording), std::move(waveform));
            },
            this);
    }
    return textLabel(QStringLiteral("Recording is not available on this device."),
                     OstrelTheme::current().text.bodySmall.withTone(Tone::Muted), this);
}

}  // namespace ostrel
