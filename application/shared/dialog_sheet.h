#pragma once

#include "application/shared/sheet_host.h"

#include <QString>

#include <functional>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

enum class WidgetRole;

// A question laid out as a dialog (a title, its own content, a row of actions at the
// right) that opens in the window's sheet layer, under the privacy cover, like every
// other sheet: a top-level dialog would stay readable over the cover. Enter presses the
// default action; Esc and a click beside it dismiss it.
class DialogSheet : public Sheet {
    Q_OBJECT

public:
    explicit DialogSheet(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    // Where the question's own content goes, between the title and the actions.
    QVBoxLayout* body() const { return m_body; }
    // Adds an action at the end of the row. The default one is also pressed by Enter
    // from anywhere in the sheet that does not use Enter itself.
    QPushButton* addAction(const QString& text, WidgetRole role, bool isDefault = false);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_title;
    QVBoxLayout* m_body = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QPushButton* m_default = nullptr;
};

// Opens `sheet` on `anchor`'s sheet layer and calls `done` with its answer (none when it
// was dismissed, or `anchor` went away first). For callers that answer by callback
// rather than by awaiting `showSheet`.
template <class R>
void openSheet(QWidget* anchor, Sheet* sheet, std::function<void(std::optional<R>)> done);

}  // namespace ostrel

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "application/core/async/detach.h"

namespace ostrel {

template <class R>
void openSheet(QWidget* anchor, Sheet* sheet, std::function<void(std::optional<R>)> done) {
    auto run = [](QPointer<QWidget> anchor, Sheet* sheet,
                  std::function<void(std::optional<R>)> done) -> QCoro::Task<void> {
        QCoro::Task<std::optional<R>> shown = showSheet<R>(anchor, sheet);
        std::optional<R> answer = co_await std::move(shown);
        if (done) done(std::move(answer));
    };
    // Owned by the host, not the anchor: a dismissed sheet still answers its opener.
    detach(SheetHost::of(anchor), run(anchor, sheet, std::move(done)));
}

}  // namespace ostrel
#endif
