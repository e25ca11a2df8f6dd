/*
 * Builds the first pairing page and swaps its content as the user moves between stages. A stage
 * change goes through `setStage` into `rebuild`, which replaces the whole page and keeps the
 * host's back control in step with it. The page runs no pairing itself: clicks end in the
 * callbacks of `Actions`, and the automatic search first asks for a usable radio.
 */
#include "application/features/pairing/view/pairing_start.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/pairing/view/pairing_parts.h"
#include "application/features/pairing/view/pairing_stage_back.h"
#include "application/shared/centred_column.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Copies the button's text as its accessible name, so the label must be set before this call.
// Returns the same button so that calls can be nested.
QPushButton* withIcon(QPushButton* button, char32_t icon, Tone tone) {
    button->setIcon(MaterialIcons::icon(icon, tone));
    button->setIconSize(QSize(20, 20));
    button->setAccessibleName(button->text());
    return button;
}

QPushButton* outlinedButton(const QString& label) {
    auto* button = new QPushButton(label);
    setRole(button, WidgetRole::OutlinedButton);
    return button;
}

// A divider line with "or" in its middle.
QWidget* orDivider() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    for (int side = 0; side < 2; ++side) {
        auto* line = new QFrame;
        setRole(line, WidgetRole::Divider);
        layout->addWidget(line, 1, Qt::AlignVCenter);
        // The word goes in after the first line only. Both lines have stretch 1 and the word has
        // none, so they share the spare width equally and keep it centred.
        if (side == 0) {
            auto* word = new QLabel(PairingStart::kOr);
            OstrelTypography::apply(word, OstrelTheme::current().text.bodySmall.withTone(Tone::Muted));
            layout->addWidget(word);
        }
    }
    return row;
}

}  // namespace

PairingStart::PairingStart(bool joining, PairingStageBack* stageBack, Actions actions, QWidget* parent)
    : QWidget(parent), m_joining(joining), m_stageBack(stageBack), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("pairingStart"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

PairingStart::~PairingStart() {
    // The installed back handler captures `this`, so it has to go before the object does. The raw
    // pointer is used here, so the back control must outlive this widget, even when its deletion
    // is deferred.
    if (m_stageBack) m_stageBack->clear();
}

void PairingStart::setStage(Stage stage) {
    m_stage = stage;
    rebuild();
}

void PairingStart::stepBack() {
    if (m_stage == Stage::scanner) {
        setStage(Stage::choose);
    } else if (m_stage == Stage::choose) {
        setStage(Stage::methods);
    }
}

// Without an `ensureRadios` callback `usable` stays false and no search starts. The widget may be
// destroyed or moved to another stage while the prompt is open, so `self` is tested before any
// member is read.
QCoro::Task<void> PairingStart::search() {
    QPointer<PairingStart> self(this);
    bool usable = false;
    if (m_actions.ensureRadios) {
        QCoro::Task<bool> asking = m_actions.ensureRadios(this);
        usable = co_await std::move(asking);
    }
    if (!usable || !self || m_stage != Stage::methods) co_return;
    if (m_actions.joinAuto) m_actions.joinAuto();
}

void PairingStart::rebuild() {
    if (m_stageBack) {
        if (m_stage == Stage::methods) {
            m_stageBack->clear();
        } else {
            m_stageBack->install([this] { stepBack(); });
        }
    }
    // The click being handled may come from a button on this page, so deletion waits for the event
    // loop. Hiding it keeps the old page from showing beside the new one until then.
    if (m_page) m_page->deleteLater();
    if (m_page) m_page->hide();
    m_page = new QWidget;
    m_column->addWidget(m_page);
    QVBoxLayout* column = stageColumn(m_page);
    const bool ownBack = m_stageBack == nullptr;

    switch (m_stage) {
    case Stage::methods: {
        column->addWidget(stageTitle(m_joining ? kJoiningTitle : kAddingTitle));
        column->addWidget(stageText(m_joining ? kJoiningText : kAddingText));
        if (m_joining) {
            QPushButton* search = withIcon(filledButton(kSearch), PairingGlyphs::kWifiFind, Tone::OnAccent);
            // The local button is also called `search`, so the method has to be reached through
            // `this->`.
            connect(search, &QPushButton::clicked, this, [this] { detach(this, this->search()); });
            column->addWidget(search);
            column->addWidget(orDivider());
        }
        // When joining, the search button is the filled one and this is the outlined alternative;
        // when adding, it is the only action and takes the filled style.
        QPushButton* qr = m_joining ? outlinedButton(kPairByQr) : filledButton(kPairByQr);
        withIcon(qr, PairingGlyphs::kQrCode, m_joining ? Tone::Text : Tone::OnAccent);
        connect(qr, &QPushButton::clicked, this, [this] { setStage(Stage::choose); });
        column->addWidget(qr);
        break;
    }
    case Stage::choose:
    case Stage::scanner: {
        // No camera here: the scanner stage is never entered, and would offer the same
        // way out as the choice.
        column->addWidget(stageTitle(kPairByQr));
        column->addWidget(stageText(kChooseText));
        QPushButton* show = withIcon(filledButton(kShowCode), PairingGlyphs::kQrCode, Tone::OnAccent);
        connect(show, &QPushButton::clicked, this, [this] {
            if (m_actions.showCode) m_actions.showCode();
        });
        column->addWidget(show);
        if (ownBack) {
            QPushButton* back = textButton(kBack);
            back->setAccessibleName(kBack);
            connect(back, &QPushButton::clicked, this, [this] { stepBack(); });
            column->addWidget(back, 0, Qt::AlignHCenter);
        }
        break;
    }
    }
}

}  // namespace ostrel
