#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "application/core/async/answer.h"
#endif
#include <QPointer>
#include <QStackedWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// The pages of the open vault, one over another: the vault's own page is the root, and a
// secret's detail, its editor or its history are pushed over it and popped back. Whoever
// pushes a page can await the page's result:
//
//     std::optional<Folder> picked = co_await whileAlive(this, navigator->push<Folder>(picker));
//     ...in the picker: PageNavigator::of(this)->pop(folder);
//
// Going back (Esc, Alt+Left, the mouse's back button, or `back()`) pops the top page
// without a result, unless the page's back veto refuses: a page in selection mode leaves
// selection mode instead. The navigator owns its pages; it lives inside the vault page,
// so locking the vault deletes it with every page, and every push still awaited then
// ends without a result (on the next turn of the event loop, never inside the deletion).
class PageNavigator : public QStackedWidget {
    Q_OBJECT

public:
    // Takes `root` as its own bottom page.
    explicit PageNavigator(QWidget* root, QWidget* parent = nullptr);
    ~PageNavigator() override;

    // The navigator showing `widget` (a page or anything inside one), or null.
    static PageNavigator* of(const QWidget* widget);

    // Shows `page` (taken as its own) over the current one. Completes when the page
    // leaves: with the value it was popped with, or nothing when it went back, was popped
    // without a value, was deleted, or the navigator went away.
    template <class R>
    QCoro::Task<std::optional<R>> push(QWidget* page) {
        return awaitAnswer<R>(pushPage(page));
    }

    // Removes the top page (not the root) and gives `result` to whoever pushed it.
    template <class R>
    void pop(R result) {
        popPage(std::any(std::move(result)));
    }
    void pop() { popPage(std::any()); }

    // Goes back one page, as Esc, Alt+Left and the mouse's back button do: asks the top
    // page's back veto, then pops it without a result. False when the veto refused or
    // only the root page is left.
    bool back();

    // `allowBack` is asked before `page` is popped by going back; false keeps the page
    // (it may do something else instead, such as leaving selection mode).
    void setBackVeto(QWidget* page, std::function<bool()> allowBack);

    // The number of pages above the root, and the one on top (the root when none).
    int depth() const { return static_cast<int>(m_pages.size()); }
    QWidget* top() const { return currentWidget(); }

signals:
    // The page on top changed.
    void topChanged(QWidget* top);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Page {
        QPointer<QWidget> widget;
        std::shared_ptr<Answer> result;
        std::function<bool()> allowBack;
    };

    std::shared_ptr<Answer> pushPage(QWidget* page);
    void popPage(std::any result);
    void forgetPage(QObject* page);

    QPointer<QWidget> m_root;
    std::function<bool()> m_rootAllowBack;
    std::vector<Page> m_pages;
};

}  // namespace ostrel
