/*
 * Runs the receiving end of a QR handshake as one page with four stacked layouts. `start` asks the
 * flow for an address and leaves its outcome in the members; `refresh` then derives the view from
 * those members and the flow's state together, and is called after each change to either. A timer
 * renews the nonce while the first code is up. Coroutines here can outlive the page, so they hold
 * the flow themselves and check a `QPointer` after each wait before touching a member.
 */
#include "application/features/sharing/view/qr_handshake_receive_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/qr_code_view.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "link/share/qr_handshake_message.h"

namespace ostrel {

using namespace share_parts;

namespace {

// Indexes into `m_views`, so these must keep the order in which the constructor adds the pages.
enum Page { kMessagePage, kReceivingPage, kStartingPage, kQrPage };

// Three random bytes as six lower-case hex digits: only makes each shown code differ.
QString freshNonce() {
    // The mask keeps 24 bits, which fit six hex digits; smaller values are padded, so 0x1A2B
    // becomes "001a2b".
    const quint32 value = QRandomGenerator::system()->generate() & 0xFFFFFFu;
    return QStringLiteral("%1").arg(value, 6, 16, QLatin1Char('0'));
}

}  // namespace

QrHandshakeReceiveScreen::QrHandshakeReceiveScreen(std::shared_ptr<SharingFlow> flow, QWidget* parent)
    : QWidget(parent), m_flow(std::move(flow)) {
    setObjectName(QStringLiteral("qrReceiveScreen"));
    setAccessibleName(kTitle);
    const OstrelTypography& type = OstrelTheme::current().text;
    QVBoxLayout* column = pageColumn(this, kTitle);
    m_views = new QStackedWidget;
    column->addWidget(m_views);
    column->addStretch();

    // A message with one button: could not start, radio needed, failed.
    QVBoxLayout* layout = nullptr;
    m_message = page(&layout);
    layout->setContentsMargins(0, 24, 0, 0);
    m_messageIcon = new QWidget;
    auto* icons = new QVBoxLayout(m_messageIcon);
    icons->setContentsMargins(0, 0, 0, 0);
    // The order matters: `showMessage` in `refresh` picks an icon by its position, 0 for could not
    // start, 1 for radio needed, 2 for failed.
    icons->addWidget(icon(share_glyph::kWifiOff, Tone::Danger, 48));
    icons->addWidget(icon(share_glyph::kWifiOff, Tone::Muted, 48));
    icons->addWidget(icon(share_glyph::kError, Tone::Danger, 48));
    layout->addWidget(m_messageIcon);
    m_headline = title(QString());
    m_headline->setObjectName(QStringLiteral("headline"));
    layout->addWidget(m_headline);
    m_text = label(QString(), type.bodyMedium.withTone(Tone::Muted));
    m_text->setObjectName(QStringLiteral("message"));
    m_text->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_text);
    m_messageButton = roleButton(kClose, int(WidgetRole::FilledButton), this);
    layout->addWidget(m_messageButton, 0, Qt::AlignCenter);
    connect(m_messageButton, &QPushButton::clicked, this, [this] {
        // One button serves three views, so its action is chosen by the view at the time of the
        // click: only a missing radio can be tried again, the others close the page.
        if (m_view == View::RadioNeeded) {
            detach(this, tryAgain());
        } else {
            leave();
        }
    });
    m_views->addWidget(m_message);

    // Receiving.
    QWidget* receiving = page(&layout);
    layout->setContentsMargins(0, 24, 0, 0);
    QLabel* receivingTitle = title(kReceiving);
    receivingTitle->setObjectName(QStringLiteral("headline"));
    layout->addWidget(receivingTitle);
    m_progress = progressBar();
    layout->addWidget(m_progress);
    m_views->addWidget(receiving);

    // Starting.
    QWidget* starting = page(&layout);
    layout->setContentsMargins(0, 48, 0, 0);
    layout->addWidget(spinner(), 0, Qt::AlignCenter);
    m_views->addWidget(starting);

    // A QR code: the way in, or the transfer code.
    QWidget* qr = page(&layout);
    layout->setContentsMargins(0, 16, 0, 0);
    m_qrHeadline = title(QString());
    m_qrHeadline->setObjectName(QStringLiteral("headline"));
    layout->addWidget(m_qrHeadline);
    m_qrText = label(QString(), type.bodyMedium.withTone(Tone::Muted));
    m_qrText->setObjectName(QStringLiteral("message"));
    m_qrText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_qrText);
    m_qr = new QrCodeView;
    layout->addWidget(m_qr, 0, Qt::AlignCenter);
    // The row sits in a widget of its own so that `refresh` can hide it whole; a bare layout
    // cannot be hidden.
    m_waiting = new QWidget;
    QHBoxLayout* waiting = waitingRow(kWaiting);
    waiting->setContentsMargins(0, 0, 0, 0);
    m_waiting->setLayout(waiting);
    layout->addWidget(m_waiting);
    QPushButton* cancel = roleButton(kCancel, int(WidgetRole::TextButton), this);
    layout->addWidget(cancel, 0, Qt::AlignCenter);
    connect(cancel, &QPushButton::clicked, this, &QrHandshakeReceiveScreen::leave);
    m_views->addWidget(qr);

    m_nonceTimer.setInterval(kNonceMs);
    connect(&m_nonceTimer, &QTimer::timeout, this, &QrHandshakeReceiveScreen::renewNonce);
    connect(m_flow.get(), &SharingFlow::changed, this, &QrHandshakeReceiveScreen::follow);
    // Shows the starting page first, as there is no address yet. `start` may run on at once and
    // refresh again with its result, so it comes last, when all widgets exist.
    refresh();
    detach(this, start());
}

QrHandshakeReceiveScreen::~QrHandshakeReceiveScreen() {
    m_nonceTimer.stop();
    // The presence comes back; nobody waits for it.
    std::shared_ptr<SharingFlow> flow = m_flow;
    // The task is tied to the flow and not to this page, which is being destroyed and could not
    // see it through.
    detach(flow.get(), flow->stopQrReceive());
}

// Ends in one of three ways: no address at all, an address nobody can reach, or a usable one. Each
// sets its members first and refreshes last, since `refresh` reads them.
QCoro::Task<void> QrHandshakeReceiveScreen::start() {
    QPointer<QrHandshakeReceiveScreen> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    QCoro::Task<std::optional<QrReceiveAddress>> starting = flow->startQrReceive();
    std::optional<QrReceiveAddress> address = co_await std::move(starting);
    if (!self) co_return;
    if (!address) {
        // Nothing clears this flag again, so the page stays on this message until it is closed.
        m_couldNotStart = true;
        refresh();
        co_return;
    }
    // With neither a host nor a Bluetooth token, a code would lead the sender nowhere. The
    // Bluetooth state is asked for only to choose the advice: Wi-Fi alone if Bluetooth is already
    // on, either of them if not.
    if (address->hosts.empty() && !address->bleToken) {
        QCoro::Task<bool> asking = flow->bluetoothOn();
        const bool on = co_await std::move(asking);
        if (!self) co_return;
        m_radioNeeded = true;
        m_bluetoothOn = on;
        m_address.reset();
        refresh();
        co_return;
    }
    m_radioNeeded = false;
    m_address = std::move(address);
    // The nonce must be fresh before `refresh` builds the first code from it; the timer then
    // replaces it every `kNonceMs`.
    m_nonce = freshNonce();
    m_nonceTimer.start();
    refresh();
}

QCoro::Task<void> QrHandshakeReceiveScreen::tryAgain() {
    QPointer<QrHandshakeReceiveScreen> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    // Clearing both brings back the starting page, and with it the spinner, while the flow stops
    // and starts.
    m_radioNeeded = false;
    m_address.reset();
    refresh();
    QCoro::Task<> stopping = flow->stopQrReceive();
    // The earlier attempt is stopped and awaited before a new one begins, so that the two do not
    // overlap in the flow. The page may be closed during this wait.
    co_await std::move(stopping);
    if (!self) co_return;
    QCoro::Task<void> starting = start();
    co_await std::move(starting);
}

void QrHandshakeReceiveScreen::renewNonce() {
    // The timer keeps ticking after the transfer code is out, but the nonce then stays as it is,
    // so the code on screen holds still for the camera. A hidden page skips its turn as well.
    if (!isVisible() || m_flow->state().authenticationString) return;
    m_nonce = freshNonce();
    refresh();
}

void QrHandshakeReceiveScreen::follow(const SharingState& previous) {
    // Reacts to entering the stage, not to being in it, so further changes during review do not
    // ask to leave again.
    if (previous.stage != SharingStage::reviewing && m_flow->state().stage == SharingStage::reviewing) {
        // What arrived goes to review, which the vault screen opens over its own page.
        leave();
        return;
    }
    refresh();
}

void QrHandshakeReceiveScreen::leave() {
    PageNavigator* navigator = PageNavigator::of(this);
    // Pops only if this page is on top; otherwise the pop would take away another page lying over
    // it.
    if (navigator && navigator->top() == this) navigator->pop();
}

void QrHandshakeReceiveScreen::refresh() {
    const SharingState& state = m_flow->state();
    const auto showMessage = [&](int iconIndex, const QString& headline, const QString& text, const QString& button) {
        m_views->setCurrentIndex(kMessagePage);
        for (int i = 0; i < m_messageIcon->layout()->count(); ++i) {
            m_messageIcon->layout()->itemAt(i)->widget()->setVisible(i == iconIndex);
        }
        m_headline->setText(headline);
        m_text->setText(text);
        m_messageButton->setText(button);
        m_messageButton->setAccessibleName(button);
    };
    // The order of the tests sets which view wins. The page's own troubles come first, then the
    // flow's failure and transfer, and only then the codes. While items arrive with the
    // authentication string still set, for instance, the page shows Receiving and not Code.
    if (m_couldNotStart) {
        m_view = View::CouldNotStart;
        showMessage(0, kCouldNotStart, kCouldNotStartText, kClose);
    } else if (m_radioNeeded) {
        m_view = View::RadioNeeded;
        showMessage(1, m_bluetoothOn ? kTurnOnWifi : kTurnOnEither, m_bluetoothOn ? kTurnOnWifiText : kTurnOnEitherText,
                    kTryAgain);
    } else if (state.stage == SharingStage::failed) {
        m_view = View::Failed;
        // A failure may come without an error text; a general sentence stands in for it.
        showMessage(2, ShareSheetTexts::kStopped, state.error ? QString::fromStdString(*state.error) : kNotCompleted,
                    kClose);
    } else if (state.stage == SharingStage::transferring) {
        m_view = View::Receiving;
        m_views->setCurrentIndex(kReceivingPage);
        showProgress(m_progress, state.progress);
    } else if (!m_address) {
        // Every branch below reads `m_address` or follows from having one, so the test for it must
        // come before them.
        m_view = View::Starting;
        m_views->setCurrentIndex(kStartingPage);
    } else if (state.authenticationString) {
        m_view = View::Code;
        m_views->setCurrentIndex(kQrPage);
        m_qrHeadline->setText(kConfirming);
        m_qrText->setText(kConfirmingText);
        m_waiting->hide();
        // Refreshing with the same string and nonce encodes the same text, which
        // `QrCodeView::setText` ignores, so the picture is not drawn anew.
        m_qr->setText(QString::fromStdString(
            link::QrHandshakeMessage::codeMessage(*state.authenticationString, m_nonce.toStdString()).encode()));
    } else {
        m_view = View::Bootstrap;
        m_views->setCurrentIndex(kQrPage);
        m_qrHeadline->setText(kShowThis);
        m_qrText->setText(kShowThisText);
        m_waiting->show();
        link::QrHandshakeMessage message;
        message.phase = link::QrHandshakePhase::bootstrap;
        message.hosts = m_address->hosts;
        message.port = m_address->port;
        // May be absent when there are hosts: `start` asks for just one of the two.
        message.bluetoothToken = m_address->bleToken;
        message.nonce = m_nonce.toStdString();
        m_qr->setText(QString::fromStdString(message.encode()));
    }
}

QString QrHandshakeReceiveScreen::qrText() const {
    // `m_qr` keeps its last text when another page is shown, so the view decides whether that text
    // still counts.
    return m_view == View::Code || m_view == View::Bootstrap ? m_qr->text() : QString();
}

QString QrHandshakeReceiveScreen::headline() const {
    // Goes by the page and not by `m_view`, since three views share the message page and two share
    // the QR page. The starting page has only a spinner, so it gives an empty string.
    switch (m_views->currentIndex()) {
        case kMessagePage: return m_headline->text();
        case kReceivingPage: return kReceiving;
        case kQrPage: return m_qrHeadline->text();
        default: return QString();
    }
}

QString QrHandshakeReceiveScreen::message() const {
    // The receiving page has a title but no text, so it falls to the empty default along with the
    // starting page.
    switch (m_views->currentIndex()) {
        case kMessagePage: return m_text->text();
        case kQrPage: return m_qrText->text();
        default: return QString();
    }
}

}  // namespace ostrel
