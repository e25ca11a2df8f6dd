#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "application/core/async/answer.h"
#endif
#include <QPointer>
#include <QWidget>

#include <any>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QVBoxLayout;

namespace ostrel {

class SheetHost;

// The panel of a sheet: what it shows, and its answer. `answer(value)` gives the value
// to whoever opened it; `dismiss()` (also Esc and a click beside the panel) gives
// nothing. Either closes the sheet. A sheet deleted unanswered answers nothing.
class Sheet : public QWidget {
    Q_OBJECT

public:
    explicit Sheet(QWidget* parent = nullptr);
    ~Sheet() override;

    template <class R>
    void answer(R value) {
        finish(std::any(std::move(value)));
    }
    void dismiss() { finish(std::any()); }
    bool isAnswered() const { return m_answered; }
    // A sheet that asks for a decision can keep a click beside it from closing it.
    void setClosesOnClickBeside(bool closes) { m_closesOnClickBeside = closes; }
    bool closesOnClickBeside() const { return m_closesOnClickBeside; }
    // A part of the panel that paints every pixel of itself (opaque): while it shows, the
    // window behind the sheet is not painted where it lies. Set before the sheet opens.
    // Without it, every change inside the panel, however small, also repaints the window's
    // backdrop and content under the scrim in that place, as the scrim lets them show.
    void setOpaquePart(QWidget* part) { m_opaquePart = part; }
    QWidget* opaquePart() const { return m_opaquePart; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Lays the panel out as the usual column: sheet margins, `spacing` between rows, and
    // `title` in the title style as its first row.
    QVBoxLayout* titledColumn(const QString& title, int spacing = 12);

private:
    friend class SheetHost;
    void finish(std::any value);

    std::shared_ptr<Answer> m_answer = std::make_shared<Answer>();
    bool m_answered = false;
    bool m_closesOnClickBeside = true;
    QPointer<QWidget> m_opaquePart;
};

// The window's layer of sheets. A sheet opens over the window's content, under a scrim
// that takes the clicks beside it, and inside the window: so the privacy cover, laid
// over the whole window, hides it like everything else (a top-level dialog would escape
// the cover, which is why nothing that shows a secret may be one). The root view puts
// one host around the routes; screens open sheets through `showSheet`.
class SheetHost : public QWidget {
    Q_OBJECT

public:
    // Takes `content` (what the sheets open over) as its own.
    explicit SheetHost(QWidget* content, QWidget* parent = nullptr);
    ~SheetHost() override;

    // The host of `widget`'s window, or null.
    static SheetHost* of(const QWidget* widget);

    QWidget* content() const { return m_content; }
    // The sheet on top, or null.
    Sheet* topSheet() const;
    int sheetCount() const;

    // Shows `sheet` (taken as its own) over everything, above any sheet already open,
    // until it is answered; when `anchor` goes away first (the page that opened it was
    // closed, the vault locked) the sheet is dismissed.
    std::shared_ptr<Answer> present(Sheet* sheet, QWidget* anchor);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Layer;
    class Shield;
    void removeLayer(Layer* layer);
    void place(Layer* layer) const;

    QWidget* m_content = nullptr;
    std::vector<QPointer<Layer>> m_layers;
};

// Opens `sheet` on the sheet layer of `anchor`'s window and completes with its answer,
// or nothing when it was dismissed or `anchor` went away. Throws std::logic_error when
// `anchor` lies in no window with a sheet host.
//
//     std::optional<QString> name = co_await whileAlive(this, showSheet<QString>(this, new NameSheet));
template <class R>
QCoro::Task<std::optional<R>> showSheet(QWidget* anchor, Sheet* sheet) {
    SheetHost* host = SheetHost::of(anchor);
    if (!host) {
        delete sheet;
        throw std::logic_error("no sheet host around this widget");
    }
    return awaitAnswer<R>(host->present(sheet, anchor));
}

}  // namespace ostrel
