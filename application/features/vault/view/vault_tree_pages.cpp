/*
 * Builds the pages of the vault screen once and then switches between them as the tree's state
 * changes. showState takes the page from treePageFor and uses its value as the stack index, so the
 * order in which the constructor adds the pages has to match the values of TreePage. The last page
 * is an empty slot for the tree list.
 */
#include "application/features/vault/view/vault_tree_pages.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/features/vault/controller/vault_tree_state.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/shared/opening_indicator.h"
#include "application/shared/ostrel_mark.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

using Texts = VaultScreenTexts;

constexpr char32_t kAddGlyph = 0xE145;
constexpr char32_t kErrorOutline = 0xE001;

// A glyph drawn from the theme in force.
class Glyph : public QWidget {
public:
    Glyph(char32_t glyph, int size, Tone tone) : m_glyph(glyph), m_tone(tone) {
        setFixedSize(size, size);
    }

protected:
    // The colour is looked up at each paint, so a repaint is enough to follow a change of theme.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        MaterialIcons::paint(painter, rect(), m_glyph, colors().of(m_tone));
    }

private:
    char32_t m_glyph;
    Tone m_tone;
};

}  // namespace

VaultTreePages::VaultTreePages(QWidget* parent) : QStackedWidget(parent) {
    addWidget(new OpeningIndicator);
    // Created empty and kept as a member, because showState fills it in later.
    m_errorText =
        centredText(QString(), OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
    addWidget(centredColumn(
        {new Glyph(kErrorOutline, 40, Tone::Muted),
         centredText(Texts::kCouldNotOpen, OstrelTheme::current().text.titleMedium), m_errorText}));
    auto* first = new QPushButton(MaterialIcons::icon(kAddGlyph, Tone::OnAccent), Texts::kFirstSecret);
    first->setObjectName(QStringLiteral("firstSecret"));
    setRole(first, WidgetRole::FilledButton);
    connect(first, &QPushButton::clicked, this, &VaultTreePages::firstSecretRequested);
    addWidget(centredColumn(
        {new OstrelMark(160), centredText(Texts::kEmptyTitle, OstrelTheme::current().text.titleLarge),
         centredText(Texts::kEmptyLine, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted)),
         first}));
    m_treeSlot = new QWidget;
    // Without margins, whatever is added to the slot's layout reaches the edges of the page.
    auto* slotLayout = new QVBoxLayout(m_treeSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    addWidget(m_treeSlot);
}

bool VaultTreePages::showState(const VaultTreeState& state) {
    const TreePage shown = treePageFor(state);
    if (state.error()) m_errorText->setText(QString::fromStdString(*state.error()));
    // Has to be compared before the switch below makes both equal. The stack starts on its first
    // page, so a first state that asks for that page returns false.
    const bool changed = currentIndex() != static_cast<int>(shown);
    setCurrentIndex(static_cast<int>(shown));
    return changed;
}

}  // namespace ostrel
