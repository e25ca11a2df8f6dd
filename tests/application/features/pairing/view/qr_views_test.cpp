// The QR stage and the confirm stage as a person meets them: the code shown decodes, with
// a real QR reader, to exactly the text it was given; an empty square stands in until the
// first text; each new text redraws it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "application/features/pairing/view/confirm_add_view.h"
#include "application/features/pairing/view/show_qr_view.h"
#include "link/share/qr_handshake_message.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_process.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Feeds handshake texts to ShowQrView and reads the drawn code back, then checks the buttons of
// ConfirmAddView. A message built here is encoded, set as the payload, grabbed from the widget,
// saved as a picture and read by the zbarimg program, which must be installed for these tests. The
// nonce is the only part that varies, so two messages differ just there.
link::QrHandshakeMessage bootstrap(std::string nonce) {
    link::QrHandshakeMessage message;
    message.hosts = {"192.168.1.23", "fd00::1c2a:77ff:fe01:2233"};
    message.port = 40873;
    message.bluetoothToken = "0a1b2c3d";
    message.bindingSecret = "q80tNzFFhWQBFSE9fHE1QwjIZmSNwJYHTOF1hNU1Yib=";
    message.nonce = std::move(nonce);
    return message;
}

// What zbarimg reads from the picture, without its "QR-Code:" label.
std::string readWithZbar(const QImage& image) {
    // The directory and the picture in it are removed when this function returns, after zbarimg
    // has finished with them.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    EXPECT_TRUE(image.save(file));
    ProcessRun run = runProcess(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
    // zbarimg exits with a non-zero code when it finds nothing to read, so an unreadable picture
    // fails here too.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string out = run.out;
    // Drops only the line end that zbarimg adds after the text; the rest must match to the last
    // character.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The view as drawn, white box and all: what a phone's camera would see.
QImage drawn(ShowQrView& view) {
    return view.grab().toImage();
}

TEST(ShowQrView, TheShownCodeReadsBackAsTheExactHandshakeText) {
    qtApp();
    ShowQrView view({});
    WidgetDriver::show(view, QSize(420, 520));
    const std::string text = bootstrap("9f3e").encode();
    view.setPayload(QString::fromStdString(text));
    WidgetDriver::pump();
    EXPECT_EQ(readWithZbar(drawn(view)), text);
    std::optional<link::QrHandshakeMessage> parsed = link::QrHandshakeMessage::tryParse(readWithZbar(drawn(view)));
    ASSERT_TRUE(parsed);
    // Compares field by field after parsing, so hosts, port, token, secret and nonce are all shown
    // to survive the trip through the picture.
    EXPECT_EQ(*parsed, bootstrap("9f3e"));
}

TEST(ShowQrView, AnEmptySquareUntilTheFirstCodeThenEveryNewTextRedrawsIt) {
    qtApp();
    ShowQrView view({});
    WidgetDriver::show(view, QSize(420, 520));
    EXPECT_TRUE(view.shownImage().isNull());
    // An empty name matches any object name, so this finds a label without knowing what it is
    // called.
    auto* square = view.findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
    ASSERT_NE(square, nullptr);
    const QString first = QString::fromStdString(bootstrap("0001").encode());
    const QString second = QString::fromStdString(bootstrap("0002").encode());
    view.setPayload(first);
    const QImage one = view.shownImage();
    view.setPayload(second);
    const QImage two = view.shownImage();
    EXPECT_EQ(one.size(), QSize(ShowQrView::kQrSide, ShowQrView::kQrSide));
    // The two texts differ in one character of the nonce, "0001" against "0002", and even that
    // must change the picture.
    EXPECT_NE(one, two);
    EXPECT_EQ(readWithZbar(drawn(view)), second.toStdString());
    // An empty text brings back the empty square, so an old code does not stay on screen.
    view.setPayload(QString());
    EXPECT_TRUE(view.shownImage().isNull());
}

TEST(ShowQrView, CancelBacksOut) {
    qtApp();
    int cancelled = 0;
    ShowQrView view([&] { ++cancelled; });
    WidgetDriver::show(view, QSize(420, 520));
    WidgetDriver::click(WidgetDriver::button(&view, QStringLiteral("Cancel")));
    EXPECT_EQ(cancelled, 1);
}

TEST(ConfirmAddView, AsksByNameAndAddsOnce) {
    qtApp();
    EXPECT_EQ(ConfirmAddView::titleFor(QStringLiteral("Kitchen laptop")), QStringLiteral("Add Kitchen laptop?"));
    // Without a name the title falls back to general wording and leaves no gap.
    EXPECT_EQ(ConfirmAddView::titleFor(std::nullopt), QStringLiteral("Add this device?"));
    int added = 0, cancelled = 0;
    ConfirmAddView view(QStringLiteral("Kitchen laptop"), std::nullopt, [&] { ++added; }, [&] { ++cancelled; });
    WidgetDriver::show(view, QSize(420, 520));
    QAbstractButton* add = WidgetDriver::button(&view, ConfirmAddView::kAdd);
    ASSERT_NE(add, nullptr);
    WidgetDriver::click(add);
    // A quick second click must not accept the device twice, so the count stays at 1.
    WidgetDriver::click(add);
    EXPECT_EQ(added, 1);
    // Cancel still gets through after Add has been pressed.
    WidgetDriver::click(WidgetDriver::button(&view, QStringLiteral("Cancel")));
    EXPECT_EQ(cancelled, 1);
}

}  // namespace
}  // namespace ostrel::test
