/*
 * Lays out a titled card of rows and builds the two common kinds, a switch row and a chevron row.
 * A subclass makes its rows and hands them to setRows() once. Stored values come in through
 * refresh(), which sets the switches; a user's change goes out through the write function given to
 * switchRow(), and the switch moves when the holder's new value comes back through refresh().
 */
#include "application/features/settings/view/preference_section.h"

#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "application/core/holder_watch.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/secret_ui.h"
#include "application/shared/toggle_switch.h"
#include "application/shell/settings/settings.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kChevron = 0xE5CC;

}  // namespace

PreferenceSection::PreferenceSection(const QString& title, PreferenceContext context, QWidget* parent)
    : QWidget(parent), m_context(context), m_title(title) {
    // The object name is built from the title: "Privacy" gives "group-Privacy".
    setObjectName(QStringLiteral("group-") + title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(6);
    QLabel* heading = textLabel(title.toUpper(), OstrelTheme::current().text.labelMedium.withTone(Tone::Muted), this);
    heading->setContentsMargins(8, 0, 0, 0);
    layout->addWidget(heading);
    auto* panel = new QFrame(this);
    setRole(panel, WidgetRole::Card);
    m_card = new QVBoxLayout(panel);
    m_card->setContentsMargins(0, 4, 0, 4);
    m_card->setSpacing(0);
    layout->addWidget(panel);
}

// Three rows give two dividers, since the first row gets none. Rows are added to the card but
// replace m_rows, so a second call would leave the earlier widgets on the card while rowTitles()
// no longer lists them.
void PreferenceSection::setRows(const std::vector<QWidget*>& rows) {
    QWidget* panel = m_card->parentWidget();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(panel);
            setRole(divider, WidgetRole::Divider);
            divider->setFixedHeight(1);
            m_card->addWidget(divider);
        }
        rows[i]->setParent(panel);
        m_card->addWidget(rows[i]);
    }
    m_rows = rows;
}

QStringList PreferenceSection::rowTitles() const {
    QStringList titles;
    for (QWidget* row : m_rows) {
        if (auto* preference = qobject_cast<PreferenceRow*>(row)) {
            titles << preference->title();
        } else {
            // Only direct children count, so a holder's rows must be parented to the holder
            // itself.
            for (auto* child : row->findChildren<PreferenceRow*>(QString(), Qt::FindDirectChildrenOnly))
                titles << child->title();
        }
    }
    return titles;
}

void PreferenceSection::refresh(const AppSettings& values) {
    for (auto& [toggle, read] : m_switches) {
        const QSignalBlocker quiet(toggle);  // showing the stored value asks for nothing
        toggle->setChecked(read(values));
    }
}

std::shared_ptr<Settings> PreferenceSection::settings() const {
    // Null when there is no watcher; callers must check the result before use.
    return m_context.settings ? m_context.settings->holder() : nullptr;
}

PreferenceRow* PreferenceSection::switchRow(const QString& title, const QString& note,
                                            std::function<bool(const AppSettings&)> read,
                                            std::function<void(bool)> write) {
    auto* row = new PreferenceRow(title, note);
    auto* toggle = new ToggleSwitch;
    toggle->setAccessibleName(title);
    row->setTrailing(toggle);
    // The switch follows what the holder publishes, not the click: it goes back to the
    // stored value at once and moves when the new value is published.
    auto stored = [this, read] {
        const std::shared_ptr<Settings> held = settings();
        return held ? read(held->valueOrDefaults()) : false;
    };
    // With "off" stored, a click turns the switch on and calls this with true: the switch is put
    // back to off with its signals blocked, which keeps this function from calling itself, and
    // write(true) runs. When the wanted value is already stored, nothing is written.
    auto ask = [toggle, stored, write](bool wanted) {
        const bool now = stored();
        {
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(now);
        }
        if (wanted != now) write(wanted);
    };
    // Every way the switch turns: a click, a key, or an assistive tool's Toggle action,
    // which calls toggle() and so is never a click.
    connect(toggle, &QAbstractButton::toggled, this, ask);
    connect(row, &QAbstractButton::clicked, this, [ask, stored] { ask(!stored()); });
    // Moving `read` has to come last, after `stored` has taken its own copy.
    m_switches.emplace_back(toggle, std::move(read));
    return row;
}

PreferenceRow* PreferenceSection::chevronRow(char32_t icon, const QString& title, const QString& note,
                                             std::function<void()> action) {
    auto* row = new PreferenceRow(title, note);
    row->setLeading(rowGlyph(icon, Tone::Muted, row));
    row->setTrailing(rowGlyph(kChevron, Tone::Muted, row));
    connect(row, &QAbstractButton::clicked, this, std::move(action));
    return row;
}

}  // namespace ostrel
