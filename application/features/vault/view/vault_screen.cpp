#include "application/features/vault/view/vault_screen.h"

#include "application/features/vault/view/lock_button.h"
#include "application/features/vault/view/lock_countdown.h"
#include "application/router/page_navigator.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/theme/ostrel_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kCountdownInset = 12;
constexpr int kAppBarHeight = 56;

// The app bar: the palette's base colour at 62 % with a hairline along its bottom edge.
class AppBar : public QWidget {
public:
    explicit AppBar(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(kAppBarHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(colors().background, 0.62));
        painter.fillRect(QRect(0, height() - 1, width(), 1), withOpacity(colors().border, 0.5));
    }
};

}  // namespace

VaultScreen::VaultScreen(Inputs inputs, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vaultScreen"));
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    auto* bar = new AppBar;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 0, 4, 0);
    auto* title = new QLabel(kTitle);
    title->setObjectName(QStringLiteral("vaultTitle"));
    OstrelTypography::apply(title, OstrelTheme::current().text.titleLarge);
    barLayout->addWidget(title);
    barLayout->addStretch();
    m_lockButton = new LockButton(inputs.session, inputs.lock);
    barLayout->addWidget(m_lockButton);
    pageLayout->addWidget(bar);

    auto* note = new QLabel(QStringLiteral("Your vault is open."));
    note->setAlignment(Qt::AlignCenter);
    setTone(note, Tone::Muted);
    pageLayout->addWidget(note, 1);

    // The route factory feeds the backdrop from the preferences and the session.
    m_navigator = new PageNavigator(page);
    m_backdrop = new OstrelBackdrop(m_navigator);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_backdrop);

    m_countdown = new LockCountdown(inputs.deadline, inputs.clock, this);
    m_countdown->raise();
    placeCountdown();
}

void VaultScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCountdown();
}

void VaultScreen::placeCountdown() {
    m_countdown->adjustSize();
    m_countdown->move(kCountdownInset, height() - kCountdownInset - m_countdown->height());
    m_countdown->raise();
}

}  // namespace ostrel
