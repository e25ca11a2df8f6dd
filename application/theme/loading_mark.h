#pragma once

#include <QObject>

class QWidget;

namespace ostrel {

// Says that a page's content is still loading. A fade over the page (the router's, as a
// route opens) draws the page once and from then on only blends that picture, until the
// content is in: a page waiting for its data looks the same at every frame, and drawing it
// afresh at each one cost the event loop most of every frame just while the data came in.
class LoadingMark : public QObject {
    Q_OBJECT

public:
    // Made a child of `content`; a fade over any widget that holds `content` finds it.
    explicit LoadingMark(QWidget* content);

    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);

    // The mark somewhere inside `page`, or null.
    static LoadingMark* in(const QWidget* page);

private:
    bool m_loading = false;
};

}  // namespace ostrel
