/*
 * Builds the sheet that asks for a folder's name and icon, and answers with both. The chosen id
 * lives only in m_icon: the cells compare themselves with it and the preview reads it through a
 * pointer, each time they paint. choose therefore only has to write the id and request repaints.
 * confirm reads the name field, and either answers with a Result or leaves the sheet open when the
 * name is blank.
 */
#include "application/shared/folder_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "application/shared/case_validator.h"
#include "application/shared/folder_icons.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Side of a square cell in pixels; the box's minimum height in the constructor is worked out from
// it and from kColumns.
constexpr int kCell = 44;
constexpr int kColumns = 8;

// One icon of the grid: the chosen one on the soft accent with an accent edge.
class IconCell : public QPushButton {
public:
    // The cell keeps no selected state of its own; it asks `chosen` at each paint, so a new choice
    // shows only after update(). The accessible name must remain the bare id, because iconCell
    // searches by it.
    IconCell(const std::string& id, std::function<bool()> chosen)
        : m_glyph(FolderIcons::byId(id).codepoint), m_chosen(std::move(chosen)) {
        setFixedSize(kCell, kCell);
        setAccessibleName(QString::fromStdString(id));
        setToolTip(accessibleName());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OstrelColors& c = colors();
        const bool chosen = m_chosen();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Focus takes precedence over the chosen state for the edge colour; the fill still shows
        // which cell is chosen. The half-pixel inset below keeps the one-pixel line inside the
        // widget.
        p.setPen(QPen(hasFocus() ? c.focus : chosen ? c.accent : c.glassEdge(), 1));
        p.setBrush(chosen ? c.accentSoft : QColor(Qt::transparent));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        MaterialIcons::paint(p, QRectF(rect()).adjusted(11, 11, -11, -11), m_glyph, chosen ? c.onAccentSoft : c.text);
    }

private:
    char32_t m_glyph;
    std::function<bool()> m_chosen;
};

// Draws the icon whose id the pointed-to string holds at paint time. The string belongs to the
// sheet, must be there whenever this paints, and a change to it needs an update() call.
class Preview : public QWidget {
public:
    explicit Preview(const QString* icon) : m_icon(icon) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        MaterialIcons::paint(p, rect(), FolderIcons::byId(m_icon->toStdString()).codepoint, colors().accent);
    }

private:
    const QString* m_icon;
};

// The grid's box: the glass fill with its edge.
class GlassBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colors().glassEdge(), 1));
        p.setBrush(colors().glassFill());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

}  // namespace

// An empty initial icon becomes the default id. An id missing from the catalogue is kept: the
// preview falls back to the folder glyph, no cell looks chosen, and confirm answers the id
// unchanged unless another is picked.
FolderSheet::FolderSheet(const QString& action, const QString& title, const QString& initialName,
                         const QString& initialIcon, QWidget* parent)
    : Sheet(parent), m_icon(initialIcon.isEmpty() ? QString::fromLatin1(FolderIcons::kDefaultId) : initialIcon),
      m_focusName(initialName.isEmpty()) {
    setObjectName(QStringLiteral("folderSheet"));
    setAccessibleName(title);
    const OstrelTheme& theme = OstrelTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    auto* heading = new QLabel(title);
    OstrelTypography::apply(heading, theme.text.titleLarge);
    layout->addWidget(heading);
    layout->addSpacing(12);

    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    m_preview = new Preview(&m_icon);
    line->addWidget(m_preview);
    m_name = new QLineEdit(initialName);
    m_name->setPlaceholderText(kNameLabel);
    m_name->setAccessibleName(kNameLabel);
    m_name->setValidator(new CaseValidator(CaseValidator::Mode::Title, m_name));
    line->addWidget(m_name, 1);
    layout->addLayout(line);
    layout->addSpacing(12);
    auto* iconLabel = new QLabel(kIcon);
    OstrelTypography::apply(iconLabel, theme.text.labelSmall.withTone(Tone::Muted));
    layout->addWidget(iconLabel);
    layout->addSpacing(4);

    auto* box = new GlassBox;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* grid = new QWidget;
    grid->setAutoFillBackground(false);
    auto* cells = new QGridLayout(grid);
    cells->setSpacing(4);
    cells->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    for (const std::string& id : FolderIcons::ids()) {
        const QString qid = QString::fromStdString(id);
        // Each cell gets its own copy of the id, since the loop's strings are gone by the time it
        // paints or is clicked.
        auto* cell = new IconCell(id, [this, qid] { return m_icon == qid; });
        connect(cell, &QPushButton::clicked, this, [this, qid] { choose(qid); });
        // Fills row by row: index 9 goes to row 1, column 1.
        cells->addWidget(cell, i / kColumns, i % kColumns);
        m_cells.push_back(cell);
        ++i;
    }
    scroll->setWidget(grid);
    boxLayout->addWidget(scroll);
    box->setMaximumHeight(240);
    // i now holds the number of icons, and the division rounds up to whole rows. The 66 icons make
    // 9 rows, 9 * 48 + 16 = 448, so the cap of 240 applies and the grid scrolls; 24 icons would
    // make 3 rows and 160. The 4 repeats the grid spacing and the 16 the box's top and bottom
    // margins, so these must change together.
    box->setMinimumHeight(std::min(240, ((i + kColumns - 1) / kColumns) * (kCell + 4) + 16));
    layout->addWidget(box);
    layout->addSpacing(16);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* cancel = new QPushButton(kCancel);
    setRole(cancel, WidgetRole::OutlinedButton);
    auto* confirmButton = new QPushButton(action);
    setRole(confirmButton, WidgetRole::FilledButton);
    actions->addWidget(cancel, 1);
    actions->addWidget(confirmButton, 1);
    layout->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);
    connect(confirmButton, &QPushButton::clicked, this, &FolderSheet::confirm);
    // Enter in the name field takes the same path as the button, including the check for a blank
    // name.
    connect(m_name, &QLineEdit::returnPressed, this, &FolderSheet::confirm);
}

QPushButton* FolderSheet::iconCell(const QString& id) const {
    for (QPushButton* cell : m_cells)
        if (cell->accessibleName() == id) return cell;
    return nullptr;
}

// The id is not checked against the catalogue. All cells are repainted because the one that was
// chosen before must lose its highlight too.
void FolderSheet::choose(const QString& id) {
    m_icon = id;
    m_preview->update();
    for (QPushButton* cell : m_cells) cell->update();
}

// Blanks alone trim to nothing and give no answer, so the sheet stays open; " Work " is answered
// as "Work".
void FolderSheet::confirm() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) return;
    answer(Result{m_icon, name});
}

void FolderSheet::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    // Only a sheet opened without a name puts the cursor in the field. The zero timer waits until
    // control is back in the event loop, after the show has been handled; with m_name as its
    // context, the call is dropped if the field is destroyed first.
    if (m_focusName) QTimer::singleShot(0, m_name, [field = m_name] { field->setFocus(); });
}

// Not a coroutine itself: the sheet is built during the call, before the task is awaited, and the
// task from showSheet is handed on.
QCoro::Task<std::optional<FolderSheet::Result>> showFolderSheet(QWidget* anchor, QString action, QString title,
                                                                 QString initialName, QString initialIcon) {
    return showSheet<FolderSheet::Result>(anchor, new FolderSheet(action, title, initialName, initialIcon));
}

}  // namespace ostrel
