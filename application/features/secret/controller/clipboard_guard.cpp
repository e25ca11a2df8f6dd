#include "application/features/secret/controller/clipboard_guard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <utility>

#include "application/router/lock.h"
#include "application/shared/secret_clipboard.h"
#include "application/shared/typed_text.h"
#include "application/core/timers.h"

namespace ostrel {

namespace {

// Zeroes the copied value once this guard is its last holder (the clipboard let go of
// it), and drops it either way: filling a string others still share would only copy it.
void forget(QString& text) { wipeTypedText(text); }

}  // namespace

ClipboardGuard::ClipboardGuard(Timers& timers, Lock* lock, std::chrono::milliseconds hold, QObject* parent)
    : QObject(parent), m_timers(timers), m_hold(hold) {
    if (!lock) return;
    connect(lock, &Lock::changed, this, [this, lock] {
        if (!std::holds_alternative<VaultUnlocked>(lock->state())) clearIfOurs();
    });
}

ClipboardGuard::~ClipboardGuard() {
    forget(m_copied);
    SecretClipboard::wipe(m_placed);
}

void ClipboardGuard::copy(const QString& text) {
    QString previous = std::exchange(m_copied, text);
    m_holding = true;
    QByteArray previousPlaced = std::exchange(m_placed, SecretClipboard::copy(text));
    // The clipboard has let go of the previous value now.
    forget(previous);
    SecretClipboard::wipe(previousPlaced);
    m_timer = m_timers.once(m_hold, [this] { clearIfOurs(); });
}

void ClipboardGuard::clearIfOurs() {
    m_timer.reset();
    if (!m_holding) return;
    m_holding = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard && SecretClipboard::holds(m_placed)) clipboard->clear(QClipboard::Clipboard);
    forget(m_copied);
    // Off the clipboard now (or replaced since): whatever still shares the bytes, a paste's
    // answer among them, is a copy of the value.
    SecretClipboard::wipe(m_placed);
}

}  // namespace ostrel
