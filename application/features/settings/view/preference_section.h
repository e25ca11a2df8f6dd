#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "application/core/async/detach.h"

class QVBoxLayout;

namespace ostrel {

struct AppSettings;
class PreferenceRow;
class Settings;
class SettingsScreenServices;
class ToggleSwitch;
template <class T>
class HolderWatch;

// What every section of the preferences works with. None of it is a section's own: the
// page owns the watcher and the services.
struct PreferenceContext {
    // The preferences page. What a row opens is anchored to it and the work a row starts
    // belongs to it, so that rebuilding the sections (a master session began or ended)
    // calls nothing off that the page itself would have let finish.
    QWidget* page = nullptr;
    HolderWatch<Settings>* settings = nullptr;
    SettingsScreenServices* services = nullptr;
    // Some rows exist only in a master session.
    bool master = false;
};

// One group of the preferences, its title above a card of rows, and the part of the page
// that looks after those rows: it makes them, runs what they do and shows what the
// settings holder and the services report. The page is the stack of its sections.
class PreferenceSection : public QWidget {
    Q_OBJECT

public:
    PreferenceSection(const QString& title, PreferenceContext context, QWidget* parent);

    const QString& title() const { return m_title; }
    // The titles of the rows shown, in order.
    QStringList rowTitles() const;
    // Shows the stored preferences `values` and what the services report now.
    virtual void refresh(const AppSettings& values);

protected:
    // Puts the rows on the card, a divider between two; they become the section's. A row
    // that is not a preference row is a holder whose own preference rows count as rows.
    void setRows(const std::vector<QWidget*>& rows);
    // A row with a switch that shows `read` of the stored preferences; a tap on the row or
    // the switch calls `write` with the opposite of what is stored.
    PreferenceRow* switchRow(const QString& title, const QString& note, std::function<bool(const AppSettings&)> read,
                             std::function<void(bool)> write);
    // A row that leads somewhere: an icon, a chevron, and `action` on a tap.
    PreferenceRow* chevronRow(char32_t icon, const QString& title, const QString& note, std::function<void()> action);
    // `setter(settings, value)` as a function of the value alone, run for the page.
    template <class Setter>
    auto store(Setter setter) {
        return [this, setter](auto value) {
            if (std::shared_ptr<Settings> held = settings()) detach(m_context.page, setter(*held, value));
        };
    }
    std::shared_ptr<Settings> settings() const;
    const PreferenceContext& context() const { return m_context; }

private:
    PreferenceContext m_context;
    QString m_title;
    QVBoxLayout* m_card = nullptr;
    std::vector<QWidget*> m_rows;
    std::vector<std::pair<ToggleSwitch*, std::function<bool(const AppSettings&)>>> m_switches;
};

}  // namespace ostrel
