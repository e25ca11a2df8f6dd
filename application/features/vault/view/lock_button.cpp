/*
 * A tool button that, when pressed, gives haptic feedback, switches its icon, closes the session
 * and then sets the lock state.
 */
#include "application/features/vault/view/lock_button.h"

#include "application/shell/session/session.h"
#include "application/router/lock.h"
#include "application/shared/haptics.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kLockOutline = 0xE899;  // "lock_outline"
constexpr int kIconSize = 22;

}  // namespace

LockButton::LockButton(std::shared_ptr<Session> session, std::shared_ptr<Lock> lock, QWidget* parent)
    : QToolButton(parent), m_session(std::move(session)), m_lock(std::move(lock)) {
    setObjectName(QStringLiteral("lockButton"));
    setToolTip(kTooltip);
    setAccessibleName(kTooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIconSize, kIconSize));
    refreshIcon();
    connect(this, &QToolButton::clicked, this, &LockButton::press);
}

void LockButton::press() {
    Haptics::tap();
    // Nothing in this class sets it back, so the accent colour stays for the rest of the button's
    // life.
    m_locking = true;
    refreshIcon();
    // The keys go first; the router then leaves the vault screen for the unlock screen.
    m_session->close();
    m_lock->lock(false, LockReasons::kLockNow);
}

// The icon is a picture made for one tone, so this must run again after every change of m_locking;
// the constructor's call gives the unpressed look.
void LockButton::refreshIcon() {
    setIcon(MaterialIcons::icon(kLockOutline, m_locking ? Tone::Accent : Tone::Text));
}

}  // namespace ostrel
