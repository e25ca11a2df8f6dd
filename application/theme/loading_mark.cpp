/*
 * Keeps the loading flag in a child object of the content, so a page finds it through the object
 * tree.
 */
#include "application/theme/loading_mark.h"

#include <QWidget>

namespace ostrel {

LoadingMark::LoadingMark(QWidget* content) : QObject(content) {}

void LoadingMark::setLoading(bool loading) { m_loading = loading; }

LoadingMark* LoadingMark::in(const QWidget* page) {
    return page ? page->findChild<LoadingMark*>(QString(), Qt::FindChildrenRecursively) : nullptr;
}

}  // namespace ostrel
