#include "application/router/page_navigator.h"

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>

#include <algorithm>
#include <utility>

namespace ostrel {

PageNavigator::PageNavigator(QWidget* root, QWidget* parent) : QStackedWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("pageNavigator"));
    if (root) addWidget(root);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &PageNavigator::back);
    }
    // The mouse's back button, wherever it is pressed over the pages.
    qApp->installEventFilter(this);
}

PageNavigator::~PageNavigator() {
    qApp->removeEventFilter(this);
    // The pages go first, while this navigator is whole (a page's going is followed
    // through this navigator's members); each push ends without a result.
    const std::vector<Page> pages = std::exchange(m_pages, {});
    for (const Page& page : pages) {
        answerLater(page.result);
        delete page.widget.data();
    }
}

PageNavigator* PageNavigator::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* navigator = qobject_cast<PageNavigator*>(const_cast<QWidget*>(at))) return navigator;
    }
    return nullptr;
}

std::shared_ptr<Answer> PageNavigator::pushPage(QWidget* page) {
    auto result = std::make_shared<Answer>();
    if (!page) {
        answerLater(result);
        return result;
    }
    m_pages.push_back(Page{page, result, {}});
    // A page may also go on its own (deleted, or closed with WA_DeleteOnClose).
    connect(page, &QObject::destroyed, this, [this, page] { forgetPage(page); });
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    emit topChanged(page);
    return result;
}

void PageNavigator::popPage(std::any value) {
    if (m_pages.empty()) return;
    Page page = std::move(m_pages.back());
    m_pages.pop_back();
    if (page.widget) {
        removeWidget(page.widget);
        page.widget->hide();
        // Later: the pop is usually asked from a button on the page itself.
        page.widget->deleteLater();
    }
    QWidget* below = currentWidget();
    if (below) below->setFocus();
    emit topChanged(below);
    answerLater(page.result, std::move(value));
}

void PageNavigator::forgetPage(QObject* page) {
    const auto found =
        std::find_if(m_pages.begin(), m_pages.end(), [page](const Page& entry) { return entry.widget == page; });
    if (found == m_pages.end()) return;  // popped already
    answerLater(found->result);
    m_pages.erase(found);
    // The page is still being deleted and shown: the one below shows once it has gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QWidget* top = currentWidget()) top->setFocus();
            emit topChanged(currentWidget());
        },
        Qt::QueuedConnection);
}

bool PageNavigator::back() {
    if (m_pages.empty()) {
        // The root never leaves, but its veto still hears the gesture (to leave selection
        // mode, say).
        if (const std::function<bool()> allowBack = m_rootAllowBack) allowBack();
        return false;
    }
    // A copy: the veto may change the pages.
    const std::function<bool()> allowBack = m_pages.back().allowBack;
    if (allowBack && !allowBack()) return false;
    popPage(std::any());
    return true;
}

void PageNavigator::setBackVeto(QWidget* page, std::function<bool()> allowBack) {
    if (page == m_root) m_rootAllowBack = allowBack;
    for (Page& entry : m_pages) {
        if (entry.widget == page) entry.allowBack = std::move(allowBack);
    }
}

bool PageNavigator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::BackButton && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if ((widget == this || isAncestorOf(widget)) && of(widget) == this) {
            back();
            return true;
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

}  // namespace ostrel
