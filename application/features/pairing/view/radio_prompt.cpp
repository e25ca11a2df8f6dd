/*
 * Looks for a way to be found in a fixed order: Bluetooth first, then the network, then the user.
 * Permission and switching on are requested once, before the loop; exceptions from the Bluetooth
 * calls count as "not on", so they don't end the run.
 */
#include "application/features/pairing/view/radio_prompt.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>

#include "application/shared/confirm_dialog.h"
#include "application/theme/ostrel_theme.h"
#include "common/completer.h"

namespace ostrel {

namespace {

// "Try again" (true), or anything else (false): Cancel, Esc, or the dialog going away
// with its window.
QCoro::Task<bool> askToTurnOn(QWidget* context) {
    auto* dialog = new ConfirmDialog(kRadioPromptTitle, kRadioPromptRetry, context);
    dialog->setObjectName(QStringLiteral("radioPromptDialog"));
    auto* text = new QLabel(kRadioPromptText);
    text->setWordWrap(true);
    OstrelTypography::apply(text, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted));
    dialog->body()->addWidget(text);
    Completer<bool> answer;
    // Covers a dialog destroyed without an answer, which would otherwise leave the await below
    // waiting forever.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
    dialog->ask([answer](bool retry) mutable { answer.complete(retry); });
    co_return co_await answer;
}

// A missing radio and a failed reading both come out as false, so the caller handles them like a
// radio that is off.
QCoro::Task<bool> poweredOn(BluetoothPower* bluetooth) {
    if (!bluetooth) co_return false;
    try {
        QCoro::Task<bool> reading = bluetooth->isPoweredOn();
        co_return co_await std::move(reading);
    } catch (...) {
        co_return false;
    }
}

}  // namespace

QCoro::Task<bool> ensureRadiosForPairing(QWidget* context, RadioPromptInputs inputs) {
    QPointer<QWidget> shown(context);
    // The raw pointer stays valid across the awaits because `inputs` is held by value in the
    // coroutine and shares ownership.
    BluetoothPower* bluetooth = inputs.bluetooth.get();
    if (bluetooth) {
        try {
            QCoro::Task<bool> asking = bluetooth->requestPermission();
            co_await std::move(asking);
        } catch (...) {
            // Refused or unsupported: the network may still do.
        }
    }
    QCoro::Task<bool> reading = poweredOn(bluetooth);
    bool on = co_await std::move(reading);
    if (!on && bluetooth) {
        try {
            QCoro::Task<bool> enabling = bluetooth->requestEnable();
            on = co_await std::move(enabling);
        } catch (...) {
            on = false;
        }
    }
    while (!on) {
        // Checked at the start of each round, so a network that came up while the dialog was open
        // ends the loop without another question.
        if (inputs.hasUsableAddress && inputs.hasUsableAddress()) co_return true;
        if (!shown) co_return false;
        QCoro::Task<bool> asking = askToTurnOn(shown);
        const bool retry = co_await std::move(asking);
        if (!retry) co_return false;
        // A retry only reads the power state again; it does not repeat requestEnable().
        QCoro::Task<bool> again = poweredOn(bluetooth);
        on = co_await std::move(again);
    }
    co_return true;
}

}  // namespace ostrel
