#include "application/shared/sheet_host.h"

#include "application/theme/ostrel_theme.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

constexpr int kMaxSheetWidth = 560;
constexpr int kMargin = 16;
constexpr qreal kRadius = 16;

// Gives the keyboard to the control the sheet names as its focus, else to its first
// control that takes focus, else to the sheet.
void focusInto(Sheet* sheet) {
    if (QWidget* chosen = sheet->focusProxy(); chosen && chosen->isEnabled()) {
        chosen->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget* child : sheet->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(sheet) && child->isEnabled()) {
            child->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    sheet->setFocus(Qt::OtherFocusReason);
}

const QString kLayerName = QStringLiteral("sheetLayer");

// After a sheet closed: the keyboard goes back where it was, or as near as still shows.
void restoreFocus(SheetHost* host, QWidget* before, QWidget* anchor) {
    QWidget* now = QApplication::focusWidget();
    if (Sheet* top = host->topSheet()) {
        if (now && top->isAncestorOf(now)) return;
        if (before && top->isAncestorOf(before) && before->isVisible()) {
            before->setFocus(Qt::OtherFocusReason);
        } else {
            focusInto(top);
        }
        return;
    }
    // Something took the keyboard meanwhile (the page the sheet led to): it keeps it.
    if (now && now->isVisible() && host->isAncestorOf(now)) return;
    if (before && before->isVisible() && before->isEnabled() && host->isAncestorOf(before)) {
        before->setFocus(Qt::OtherFocusReason);
        return;
    }
    // What had it went with its page: the nearest part of the opener still shown takes
    // the keyboard, so that the screen's shortcuts (Ctrl+N...) still answer.
    for (QWidget* at = anchor; at && at != host; at = at->parentWidget()) {
        if (at->isVisible()) {
            at->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace

// Lies under a sheet's layer, over the window's content, exactly where the sheet's opaque
// part is, and is opaque itself while painting nothing: the window paints its widgets
// bottom up and leaves out those under an opaque one, but sees only the opaque widgets at
// each level, not an opaque part deep inside the (see-through) layer above. The part
// paints every pixel here, so nothing of the content shows through there.
class SheetHost::Shield : public QWidget {
public:
    Shield(QWidget* part, QWidget* host) : QWidget(host), m_part(part) {
        setObjectName(QStringLiteral("sheetShield"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        for (QWidget* at = part; at && at != host; at = at->parentWidget()) at->installEventFilter(this);
    }

    // Over the part while it shows, else hidden.
    void follow() {
        if (!m_part || !m_part->isVisibleTo(parentWidget())) {
            hide();
            return;
        }
        setGeometry(QRect(m_part->mapTo(parentWidget(), QPoint(0, 0)), m_part->size()));
        show();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) follow();
        return false;
    }
    void paintEvent(QPaintEvent*) override {}

private:
    QPointer<QWidget> m_part;
};

// One open sheet: the scrim over the whole window, with the sheet's panel on it.
class SheetHost::Layer : public QWidget {
public:
    Layer(Sheet* sheet, QWidget* parent) : QWidget(parent), m_sheet(sheet) {
        setObjectName(kLayerName);
        sheet->setParent(this);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, sheet, &Sheet::dismiss);
    }
    ~Layer() override { delete shield.data(); }

    Sheet* sheet() const { return m_sheet; }
    QPointer<QWidget> focusBefore;
    QPointer<QWidget> anchor;
    QPointer<Shield> shield;

protected:
    bool event(QEvent* event) override {
        // The sheet's wanted size changed (a list it was loading is shown, an error line
        // appears): it is placed again, or what it added is squeezed into the old height.
        if (event->type() == QEvent::LayoutRequest) {
            if (auto* host = qobject_cast<SheetHost*>(parentWidget())) host->place(this);
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, colors().isDark() ? 150 : 90));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A click beside the panel dismisses it, unless the sheet waits for a decision.
        if (m_sheet && m_sheet->closesOnClickBeside() && !m_sheet->geometry().contains(event->position().toPoint())) {
            m_sheet->dismiss();
        }
        event->accept();
    }

private:
    QPointer<Sheet> m_sheet;
};

// --- Sheet ---

Sheet::Sheet(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sheet"));
    setAttribute(Qt::WA_StyledBackground, false);
}

Sheet::~Sheet() {
    if (!m_answered) {
        m_answered = true;
        answerLater(m_answer);
    }
}

void Sheet::finish(std::any value) {
    if (m_answered) return;
    m_answered = true;
    answerLater(m_answer, std::move(value));
    emit closed();
}

void Sheet::paintEvent(QPaintEvent*) {
    // From the theme at paint time, so a switch of light and dark repaints it right.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(panel, colors().surface);
    painter.setPen(colors().border);
    painter.drawPath(panel);
}

// --- SheetHost ---

SheetHost::SheetHost(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
    setObjectName(QStringLiteral("sheetHost"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
    // Focus stays in the top sheet while one is open.
    qApp->installEventFilter(this);
}

SheetHost::~SheetHost() {
    qApp->removeEventFilter(this);
    // The sheets go first, while this host is whole: later, as the base class deletes the
    // children, an opener going with the content would close its sheet through a host
    // whose members are already gone. Each sheet answers its opener with nothing.
    const std::vector<QPointer<Layer>> layers = std::exchange(m_layers, {});
    for (const QPointer<Layer>& layer : layers) delete layer.data();
}

SheetHost* SheetHost::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* host = qobject_cast<SheetHost*>(const_cast<QWidget*>(at))) return host;
    }
    return nullptr;
}

Sheet* SheetHost::topSheet() const {
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) {
        if (*it && (*it)->sheet()) return (*it)->sheet();
    }
    return nullptr;
}

int SheetHost::sheetCount() const {
    return static_cast<int>(std::count_if(m_layers.begin(), m_layers.end(), [](const auto& layer) { return layer; }));
}

std::shared_ptr<Answer> SheetHost::present(Sheet* sheet, QWidget* anchor) {
    auto answer = sheet->m_answer;
    auto* layer = new Layer(sheet, this);
    layer->focusBefore = QApplication::focusWidget();
    if (!layer->focusBefore) {
        // Opened as another sheet closed (a chooser's choice): the keyboard that sheet took
        // from the page goes back there after this one.
        for (QObject* child : children()) {
            if (child != layer && child->objectName() == kLayerName && !static_cast<Layer*>(child)->isVisible())
                layer->focusBefore = static_cast<Layer*>(child)->focusBefore;
        }
    }
    layer->anchor = anchor;
    m_layers.push_back(layer);
    connect(sheet, &Sheet::closed, this, [this, layer] { removeLayer(layer); });
    connect(sheet, &QObject::destroyed, this, [this, layer] { removeLayer(layer); });
    if (anchor && anchor != this) {
        connect(anchor, &QObject::destroyed, sheet, &Sheet::dismiss);
    }
    place(layer);
    layer->show();
    layer->raise();
    sheet->show();
    if (QWidget* part = sheet->opaquePart(); part && sheet->isAncestorOf(part)) {
        layer->shield = new Shield(part, this);
        layer->shield->stackUnder(layer);
        layer->shield->follow();
    }
    focusInto(sheet);
    return answer;
}

void SheetHost::removeLayer(Layer* layer) {
    auto found = std::find(m_layers.begin(), m_layers.end(), layer);
    if (found == m_layers.end()) return;
    m_layers.erase(found);
    // The sheet may close because the page that opened it is being deleted (the vault
    // locked), while that page's widgets are half torn down: giving one of them the focus
    // now corrupts the window's focus chain. So the focus leaves the sheet without being
    // handed on (hiding a focused widget would pass it to the next one in the chain), and
    // returns on the next turn, when whatever is going has gone.
    if (QWidget* focused = QApplication::focusWidget(); focused && layer->isAncestorOf(focused)) {
        focused->clearFocus();
    }
    // The content shows again where the sheet was.
    if (layer->shield) layer->shield->hide();
    layer->hide();
    layer->deleteLater();
    QMetaObject::invokeMethod(
        this, [this, before = layer->focusBefore, anchor = layer->anchor] { restoreFocus(this, before, anchor); },
        Qt::QueuedConnection);
}

void SheetHost::place(Layer* layer) const {
    layer->setGeometry(rect());
    Sheet* sheet = layer->sheet();
    if (!sheet) return;
    const int width = std::min(kMaxSheetWidth, std::max(0, this->width() - 2 * kMargin));
    // Never below the sheet's own minimum: setGeometry would enforce it anyway, and a top
    // reckoned from the smaller height left the panel's bottom outside the window.
    const int forWidth = sheet->heightForWidth(width);
    const int wanted = forWidth > 0 ? forWidth : sheet->sizeHint().height();
    const int height = std::min(std::max(wanted, sheet->minimumHeight()), this->height() - 2 * kMargin);
    sheet->setGeometry((this->width() - width) / 2, this->height() - kMargin - height, width, height);
}

void SheetHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (const auto& layer : m_layers) {
        if (layer) place(layer);
    }
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        Sheet* top = topSheet();
        auto* widget = static_cast<QWidget*>(watched);
        if (top && isAncestorOf(widget) && !top->isAncestorOf(widget) && widget != top) {
            // Tab wandered under the scrim: back into the sheet.
            QMetaObject::invokeMethod(top, [top] { focusInto(top); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QVBoxLayout* Sheet::titledColumn(const QString& title, int spacing) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(spacing);
    auto* heading = new QLabel(title, this);
    OstrelTypography::apply(heading, OstrelTheme::current().text.titleLarge);
    layout->addWidget(heading);
    return layout;
}

}  // namespace ostrel
