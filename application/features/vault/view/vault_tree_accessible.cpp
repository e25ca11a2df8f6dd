/*
 * Describes the vault tree's list to assistive technology through Qt's accessibility interfaces. A
 * factory picks the interface by widget: the list gets one that hands out a child per row, and a
 * widget placed beneath a row gets one that names that row as its parent. Rows have no QObject of
 * their own, so the list makes their interfaces on demand, registers them by id and deletes them
 * whenever the model's rows change. The details interface finds its row by searching the list, so
 * the links between row and details hold in both directions.
 */
#include "application/features/vault/view/vault_tree_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

#include <map>

#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"

namespace ostrel {

namespace {

class TreeListAccessible;

// The list under `widget` when it is one of the list's row widgets (an opened secret's
// details), else null.
VaultTreeView* listOfRowWidget(QWidget* widget) {
    // A widget set on an index becomes a child of the viewport, whose parent is the view, hence
    // the two steps up. The last comparison rejects widgets that sit under some other child of the
    // view.
    QWidget* viewport = widget ? widget->parentWidget() : nullptr;
    auto* list = viewport ? qobject_cast<VaultTreeView*>(viewport->parentWidget()) : nullptr;
    return list && list->viewport() == viewport ? list : nullptr;
}

// The row that shows `widget` beneath its line, or -1.
int rowShowing(const VaultTreeView& list, const QWidget* widget) {
    // Searches row by row, because a view can tell the widget of an index but not the index of a
    // widget.
    const QAbstractItemModel* model = list.model();
    for (int i = 0; i < model->rowCount(); ++i)
        if (list.indexWidget(model->index(i, 0)) == widget) return i;
    return -1;
}

// One row of the list: a folder, a secret or a folder's closing "Add to" line.
class TreeRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds a row number and not a model index, so after rows shift it would describe whichever
    // row now has that number. The list therefore drops these objects on such changes.
    TreeRowAccessible(VaultTreeView* list, int row) : m_list(list), m_row(row) {}

    // Other members check this before they build an index, so an object a client still holds
    // answers with empty values once its list is gone or the list has become shorter.
    bool isValid() const override { return m_list && m_row < m_list->model()->rowCount(); }
    // With no QObject behind a row, Qt cannot tie the interface's life to one: the list has to
    // register and delete it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    // Queries the widget's own interface, so what lies inside the details is described by them and
    // not by the row.
    QAccessibleInterface* child(int index) const override {
        QWidget* details = index == 0 ? rowWidget() : nullptr;
        return details ? QAccessible::queryAccessibleInterface(details) : nullptr;
    }
    int childCount() const override { return rowWidget() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QWidget* details = rowWidget();
        return details && child && child->object() == details ? 0 : -1;
    }
    // Null here means that the point is on the row's own line, or outside it, and no child is more
    // exact.
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* details = child(0);
        return details && details->rect().contains(x, y) ? details : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const QModelIndex index = this->index();
        switch (t) {
            case QAccessible::Name: return index.data(Qt::AccessibleTextRole).toString();
            // A closing line is neither a folder nor a secret, so it gets a name but no
            // description.
            case QAccessible::Description:
                if (index.data(VaultTreeModel::KindRole).toInt() != int(VaultTreeModel::RowKind::Item)) return {};
                return index.data(VaultTreeModel::IsFolderRole).toBool() ? QStringLiteral("Folder")
                                                                         : QStringLiteral("Secret");
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Screen coordinates of the visible part only. A row 40 high whose top 10 pixels are scrolled
    // away reports a height of 30; one scrolled out completely reports an empty rectangle, which
    // state() turns into offscreen.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect box = m_list->visualRect(index()).intersected(m_list->viewport()->rect());
        if (box.isEmpty()) return {};
        return QRect(m_list->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex index = this->index();
        s.focusable = true;
        s.selectable = true;
        // The current row counts as focused only while the list itself has the keyboard; when a
        // control in the details has it, no row claims it.
        s.focused = m_list->hasFocus() && m_list->currentIndex() == index;
        s.selected = m_list->selectionModel() && m_list->selectionModel()->isSelected(index);
        s.offscreen = rect().isEmpty();
        if (index.data(VaultTreeModel::KindRole).toInt() == int(VaultTreeModel::RowKind::Item)) {
            s.expandable = true;
            s.expanded = index.data(VaultTreeModel::ExpandedRole).toBool();
            s.collapsed = !s.expanded;
            // The model gives a valid check value only for rows that can be ticked at the moment;
            // without one the row is not announced as checkable at all.
            const QVariant check = index.data(VaultTreeModel::CheckRole);
            if (check.isValid()) {
                s.checkable = true;
                s.checked = check.toInt() == Qt::Checked;
                s.checkStateMixed = check.toInt() == Qt::PartiallyChecked;
            }
        }
        return s;
    }
    // The cast to the action base matters: with two base classes its address can differ from that
    // of the object, and the caller receives a bare void pointer.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    // Press opens or closes the row (on a closing line, adds to its folder), as Enter does.
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through the view's activateRow, so the row is opened by the view's own code and not by
    // a second version of it here.
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) m_list->activateRow(m_row);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Built anew for each question, since a model index is not meant to be kept across changes of
    // the model.
    QModelIndex index() const { return m_list->model()->index(m_row, 0); }
    QWidget* rowWidget() const { return isValid() ? m_list->indexWidget(index()) : nullptr; }

    // Becomes null when the list is destroyed, which isValid() relies on.
    QPointer<VaultTreeView> m_list;
    int m_row;
};

// The list itself: one child per row, numbered as the list numbers them in what it tells
// (the row that takes the keyboard is its child of the same number).
class TreeListAccessible final : public QAccessibleWidget {
public:
    explicit TreeListAccessible(VaultTreeView* list) : QAccessibleWidget(list, QAccessible::List) {}
    // The row interfaces live in Qt's registry and would stay there after the list's own interface
    // is gone.
    ~TreeListAccessible() override { forgetRows(); }

    VaultTreeView* list() const { return static_cast<VaultTreeView*>(widget()); }

    int childCount() const override { return list()->model() ? list()->model()->rowCount() : 0; }
    // Makes a row's interface the first time it is asked for and returns the same one until the
    // rows are forgotten, so a client sees a stable object. The model is watched before the
    // lookup, since a changed model empties the map.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        watchModel();
        auto found = m_rows.find(index);
        if (found == m_rows.end()) {
            auto* row = new TreeRowAccessible(list(), index);
            found = m_rows.emplace(index, QAccessible::registerAccessibleInterface(row)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    // Looks only among rows already handed out; an interface that did not come from child() gives
    // -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child) return row;
        return -1;
    }
    // The point comes in screen coordinates, while indexAt expects those of the viewport.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    // When the list lacks the focus, it may be on a control inside some details, so the base class
    // answers.
    QAccessibleInterface* focusChild() const override {
        if (!list()->hasFocus()) return QAccessibleWidget::focusChild();
        const QModelIndex current = list()->currentIndex();
        return current.isValid() ? child(current.row()) : nullptr;
    }

private:
    // Rows are numbered afresh whenever the list changes: their interfaces are made again.
    void watchModel() const {
        // Called from child(), so the connections are made only once a client has asked for a row.
        // Changes to a row's data need no signal here, because the row objects read the model at
        // every question.
        QAbstractItemModel* model = list()->model();
        if (model == m_watched) return;
        QObject::disconnect(m_watched, nullptr, &m_context, nullptr);
        m_watched = model;
        const auto forget = [this] { forgetRows(); };
        QObject::connect(model, &QAbstractItemModel::modelReset, &m_context, forget);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, &m_context, forget);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_context, forget);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_context, forget);
        // Rows made for the former model must not answer for the new one.
        forgetRows();
    }
    // Deletes the interfaces as well as their registrations, so a pointer got from child() must
    // not be kept across a change of rows.
    void forgetRows() const {
        for (const auto& [row, id] : m_rows) QAccessible::deleteAccessibleInterface(id);
        m_rows.clear();
    }

    // Row number to registry id; the interface itself is looked up through the id each time.
    mutable std::map<int, QAccessible::Id> m_rows;
    mutable QPointer<QAbstractItemModel> m_watched;
    mutable QObject m_context;  // the model's signals reach this interface only while it lives
};

// An opened secret's details: a group named after its secret, inside its row.
class RowDetailsAccessible final : public QAccessibleWidget {
public:
    explicit RowDetailsAccessible(QWidget* details) : QAccessibleWidget(details, QAccessible::Grouping) {}

    // By widget parentage the details would belong to the viewport. Naming the row instead mirrors
    // TreeRowAccessible::child; details that are on no row fall back to the base class.
    QAccessibleInterface* parent() const override {
        VaultTreeView* list = listOfRowWidget(widget());
        const int row = list ? rowShowing(*list, widget()) : -1;
        if (row < 0) return QAccessibleWidget::parent();
        return QAccessible::queryAccessibleInterface(list)->child(row);
    }
    // A name set on the widget itself wins; otherwise the details take the name of their row.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            VaultTreeView* list = listOfRowWidget(widget());
            const int row = list ? rowShowing(*list, widget()) : -1;
            if (row >= 0) return list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* vaultTreeFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Asked once per class of the object's ancestry, most derived first: answered once.
    if (!widget || className != QLatin1String(object->metaObject()->className())) return nullptr;
    // Null leaves the object to Qt's other factories. The details are recognized by where they sit
    // at the moment of asking, so a widget queried before it is placed gets an ordinary interface.
    if (auto* list = qobject_cast<VaultTreeView*>(widget)) return new TreeListAccessible(list);
    if (listOfRowWidget(widget)) return new RowDetailsAccessible(widget);
    return nullptr;
}

}  // namespace

// Has to run after the widget is set on its row, because the factory judges by its parents. The
// query itself creates an interface if there is none yet; one that is already of the right kind is
// kept.
void placedBeneathRow(QWidget* details) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(details);
        made && !dynamic_cast<RowDetailsAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void installVaultTreeAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(vaultTreeFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace ostrel
