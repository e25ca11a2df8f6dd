#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <set>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "domain/entities/history_entry.h"

class QVBoxLayout;

namespace ostrel {

class ClipboardGuard;
class Clock;
class VaultTree;

// The history of one secret, newest first: who changed what, where and when; a version
// can be looked at (masked like the detail view when the preference says so) and
// restored.
class SecretHistoryScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kEmpty = QStringLiteral("Nothing recorded yet.");
    static inline const QString kNoFields = QStringLiteral("No fields in this version.");
    static inline const QString kRestored = QStringLiteral("Version restored.");

    struct Inputs {
        std::string nodeId;
        std::string parentId;
        QString title;
        QPointer<VaultTree> tree;
        bool masked = false;
        const Clock* clock = nullptr;
        // Takes a version's value copied with Ctrl+C; none copies nothing.
        QPointer<ClipboardGuard> clipboard;
    };

    explicit SecretHistoryScreen(Inputs inputs, QWidget* parent = nullptr);

    // The label of an action ("Created", "Copied"...).
    static QString actionLabel(domain::HistoryAction action);
    // Opens a version's snapshot (by its position in the list) and returns the panel.
    QWidget* expand(int index);
    QCoro::Task<void> restore(domain::HistoryEntry entry);

private:
    void rebuild();
    QWidget* tile(int index, const domain::HistoryEntry& entry);
    QWidget* snapshot(int index, const domain::HistoryEntry& entry);

    Inputs m_inputs;
    QVBoxLayout* m_list = nullptr;
    std::set<int> m_expanded;
    // Snapshot values revealed by hand, by entry position and field id.
    std::set<std::pair<int, std::string>> m_revealed;
};

}  // namespace ostrel
