#pragma once

#include <QAbstractListModel>

#include <memory>
#include <string>
#include <vector>

#include "application/features/secret/controller/deletion_plan.h"

namespace ostrel {

// The delete sheet's choices as a list: for each secret a heading line (its title and
// path), the "everywhere" line, and while that is off one line per profile that can open
// it. Ticking a line changes the plan and repaints that line; only turning "everywhere"
// off or on adds or removes the profile lines below it. Select-all on a vault of ten
// thousand items is ten thousand blocks here, and no widget per block.
class DeleteChoiceModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { Heading, Everywhere, Profile };
    enum Role {
        KindRole = Qt::UserRole + 1,
        // The heading's second line: the path, or "Top level".
        SubtitleRole,
        // The last line of a secret's block (its panel closes below it).
        BlockEndRole,
        // A profile line: the profile's icon id and colour value.
        ProfileIconRole,
        ProfileColorRole,
    };

    static inline const QString kTopLevel = QStringLiteral("Top level");
    static inline const QString kDeleteFromVault = QStringLiteral("Delete from your vault");
    static inline const QString kEverywhere = QStringLiteral("Everywhere (your vault + every profile below)");
    static inline const QString kRemoveFrom = QStringLiteral("Remove from ");

    explicit DeleteChoiceModel(QObject* parent = nullptr);

    // Starts over with these targets, every secret going everywhere.
    void setPlan(DeletionTargets targets);
    // Starts over with a plan made elsewhere (on the pool, for ten thousand secrets).
    void setPlan(std::unique_ptr<DeletionPlan> plan);
    const DeletionPlan* plan() const { return m_plan.get(); }
    // While busy every line is disabled.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }

    // The row of the secret's line of that kind (for a profile line, that profile's); -1
    // when it is not shown.
    int rowOf(const std::string& secretId, Kind kind, const std::string& profileId = {}) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // After any choice changed.
    void choicesChanged();

private:
    struct Line {
        Kind kind;
        int secret;
        // The profile's index in the secret's list, for a profile line.
        int profile = -1;
    };
    const SecretTarget& secretOf(const Line& line) const;
    // The profile lines of the secret whose everywhere line is at `row`.
    std::vector<Line> profileLines(int secret) const;

    std::unique_ptr<DeletionPlan> m_plan;
    std::vector<Line> m_lines;
    bool m_busy = false;
};

}  // namespace ostrel
