#include "application/features/splash/view/splash_screen.h"

#include "application/shared/ostrel_mark.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/ostrel_theme.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace ostrel {

SplashScreen::SplashScreen(std::function<void()> onDone, Preference preference,
                           std::function<bool()> reducedMotion, QWidget* parent)
    : QWidget(parent),
      m_onDone(std::move(onDone)),
      m_preference(std::move(preference)),
      m_reducedMotion(reducedMotion ? std::move(reducedMotion) : [] { return ReduceMotion::prefersReducedMotion(); }) {
    setObjectName(QStringLiteral("splashScreen"));
    auto* layout = new QVBoxLayout(this);
    m_lockup = new OstrelLockup(kLockupSize, 0.0);
    // The whole page takes the click, also over the lockup.
    m_lockup->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_lockup, 0, Qt::AlignCenter);
    m_controller.setStartValue(0.0);
    m_controller.setEndValue(1.0);
    m_controller.setDuration(kAnimationMs);
    connect(&m_controller, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
    connect(&m_controller, &QVariantAnimation::finished, this, &SplashScreen::complete);
}

void SplashScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) return;
    m_started = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { start(); });
}

QCoro::Task<> SplashScreen::start() {
    QPointer<SplashScreen> self(this);
    bool wanted = true;
    bool readable = true;
    try {
        wanted = co_await m_preference();
    } catch (const std::exception&) {
        readable = false;
    }
    if (!self || m_completed) co_return;
    if (!readable) {
        // The settings live in the vault's database: when they cannot be read, neither
        // can the vault. Hand over at once, so that the reason shows instead of a blank
        // page waiting for a click.
        setProgress(1.0);
        complete();
        co_return;
    }
    if (!wanted) {
        setProgress(1.0);
        complete();
        co_return;
    }
    if (m_reducedMotion()) {
        // The last frame, held for a moment on the animations' clock like the play itself.
        setProgress(1.0);
        m_controller.setStartValue(1.0);
        m_controller.setDuration(kReducedHoldMs);
    }
    m_controller.start();
}

void SplashScreen::complete() {
    if (m_completed) return;
    m_completed = true;
    if (m_onDone) m_onDone();
}

void SplashScreen::skip() {
    m_controller.stop();
    complete();
}

void SplashScreen::setProgress(double value) {
    m_progress = value;
    m_lockup->setProgress(value);
}

void SplashScreen::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    skip();
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors().background);
}

}  // namespace ostrel
