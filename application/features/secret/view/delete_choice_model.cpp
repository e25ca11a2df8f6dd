/*
 * Presents a deletion plan as a flat list of rows and writes the user's ticks back into it. The
 * plan holds the choices, while the line vector holds only indexes into the plan's targets, so the
 * two must be replaced together. A secret's profile lines are present exactly while its everywhere
 * choice is off, and setData keeps that true by adding or removing them as the choice flips.
 * Titles, ticks and block ends are worked out from the plan and the neighbouring line on each
 * request, so nothing is cached that could go stale.
 */
#include "application/features/secret/view/delete_choice_model.h"

namespace ostrel {

DeleteChoiceModel::DeleteChoiceModel(QObject* parent) : QAbstractListModel(parent) {}

void DeleteChoiceModel::setPlan(DeletionTargets targets) { setPlan(std::make_unique<DeletionPlan>(std::move(targets))); }

// The plan must not be null, as it is read at once. The whole swap sits inside a model reset,
// because the old lines would index into the wrong targets once the plan changes.
void DeleteChoiceModel::setPlan(std::unique_ptr<DeletionPlan> plan) {
    beginResetModel();
    m_plan = std::move(plan);
    m_lines.clear();
    const auto& secrets = m_plan->targets().secrets;
    // Room for a heading and an everywhere line per secret, so three secrets reserve six. Profile
    // lines come on top only where everywhere is off.
    m_lines.reserve(secrets.size() * 2);
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        const int secret = static_cast<int>(i);
        m_lines.push_back({Kind::Heading, secret});
        m_lines.push_back({Kind::Everywhere, secret});
        if (!m_plan->everywhere(secrets[i].id)) {
            const std::vector<Line> profiles = profileLines(secret);
            m_lines.insert(m_lines.end(), profiles.begin(), profiles.end());
        }
    }
    endResetModel();
}

void DeleteChoiceModel::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    // An empty role list means that anything may have changed, which is needed because flags have
    // no role of their own. With no lines there would be no valid first index to report.
    if (!m_lines.empty()) emit dataChanged(index(0), index(rowCount() - 1), {});
}

// The result refers into the current plan, so it must not be kept across setPlan.
const SecretTarget& DeleteChoiceModel::secretOf(const Line& line) const {
    return m_plan->targets().secrets[static_cast<std::size_t>(line.secret)];
}

std::vector<DeleteChoiceModel::Line> DeleteChoiceModel::profileLines(int secret) const {
    std::vector<Line> lines;
    const auto& profiles = m_plan->targets().secrets[static_cast<std::size_t>(secret)].profiles;
    for (std::size_t p = 0; p < profiles.size(); ++p) lines.push_back({Kind::Profile, secret, static_cast<int>(p)});
    return lines;
}

// Scans from the top, so the cost grows with the number of lines. The profile id is ignored for
// the other kinds, and a profile hidden by its secret's everywhere choice gives -1.
int DeleteChoiceModel::rowOf(const std::string& secretId, Kind kind, const std::string& profileId) const {
    for (std::size_t row = 0; row < m_lines.size(); ++row) {
        const Line& line = m_lines[row];
        if (line.kind != kind || secretOf(line).id != secretId) continue;
        if (kind == Kind::Profile && secretOf(line).profiles[static_cast<std::size_t>(line.profile)].id != profileId)
            continue;
        return static_cast<int>(row);
    }
    return -1;
}

int DeleteChoiceModel::rowCount(const QModelIndex& parent) const {
    // Rows exist only under the root; a valid parent has no children in a flat list.
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant DeleteChoiceModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Line& line = m_lines[static_cast<std::size_t>(index.row())];
    const SecretTarget& secret = secretOf(line);
    // Null for headings and everywhere lines. The icon and colour roles test it, and the other
    // uses are reached only for profile lines.
    const Profile* profile =
        line.kind == Kind::Profile ? &secret.profiles[static_cast<std::size_t>(line.profile)] : nullptr;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            switch (line.kind) {
                case Kind::Heading: return QString::fromStdString(secret.title);
                case Kind::Everywhere: return secret.profiles.empty() ? kDeleteFromVault : kEverywhere;
                case Kind::Profile: return kRemoveFrom + QString::fromStdString(profile->name);
            }
            return {};
        case Qt::CheckStateRole:
            // No value here means that a heading gets no checkbox.
            if (line.kind == Kind::Heading) return {};
            if (line.kind == Kind::Everywhere) return m_plan->everywhere(secret.id) ? Qt::Checked : Qt::Unchecked;
            return m_plan->chosen(secret.id, profile->id) ? Qt::Checked : Qt::Unchecked;
        case KindRole: return static_cast<int>(line.kind);
        case SubtitleRole:
            return line.kind == Kind::Heading ? (secret.path.empty() ? kTopLevel : QString::fromStdString(secret.path))
                                              : QVariant();
        // Found by looking at the next line. With two profiles shown, the heading is row 0,
        // everywhere row 1 and the profiles rows 2 and 3, so row 3 closes the block; once
        // everywhere is ticked, row 1 does.
        case BlockEndRole: {
            const std::size_t next = static_cast<std::size_t>(index.row()) + 1;
            return next == m_lines.size() || m_lines[next].kind == Kind::Heading;
        }
        case ProfileIconRole: return profile ? QString::fromStdString(profile->iconId) : QVariant();
        case ProfileColorRole: return profile ? QString::fromStdString(profile->colorId) : QVariant();
        default: return {};
    }
}

Qt::ItemFlags DeleteChoiceModel::flags(const QModelIndex& index) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return Qt::NoItemFlags;
    const Line& line = m_lines[static_cast<std::size_t>(index.row())];
    if (line.kind == Kind::Heading) return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    // Only the enabled flag goes while busy; the line stays checkable.
    if (!m_busy) flags |= Qt::ItemIsEnabled;
    return flags;
}

bool DeleteChoiceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || m_busy ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const int row = index.row();
    // A copy, so that it does not depend on the vector, whose elements move when lines are
    // inserted or erased below.
    const Line line = m_lines[static_cast<std::size_t>(row)];
    if (line.kind == Kind::Heading) return false;
    const bool on = value.toInt() == Qt::Checked;
    const SecretTarget& secret = secretOf(line);
    if (line.kind == Kind::Profile) {
        const std::string& profileId = secret.profiles[static_cast<std::size_t>(line.profile)].id;
        // Setting the state a line already has counts as success but emits nothing.
        if (m_plan->chosen(secret.id, profileId) == on) return true;
        m_plan->setChosen(secret.id, profileId, on);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        emit choicesChanged();
        return true;
    }
    if (m_plan->everywhere(secret.id) == on) return true;
    m_plan->setEverywhere(secret.id, on);
    const int profiles = static_cast<int>(secret.profiles.size());
    if (profiles > 0) {
        const auto at = m_lines.begin() + row + 1;
        if (on) {
            // Both bounds are inclusive: with the everywhere line at row 1 and two profiles, rows
            // 2 to 3 go. The vector may change only between the begin and end calls, or attached
            // views lose track of their rows.
            beginRemoveRows({}, row + 1, row + profiles);
            m_lines.erase(at, at + profiles);
            endRemoveRows();
        } else {
            beginInsertRows({}, row + 1, row + profiles);
            const std::vector<Line> lines = profileLines(line.secret);
            m_lines.insert(at, lines.begin(), lines.end());
            endInsertRows();
        }
    }
    // Whether this line closes its block changes with the profile lines below it.
    emit dataChanged(index, index, {Qt::CheckStateRole, BlockEndRole});
    emit choicesChanged();
    return true;
}

}  // namespace ostrel
