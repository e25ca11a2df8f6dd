// The stages of a pairing run through real widgets: what each says and offers, Enter on
// the code and on the master password, a wrong code or password leaving the stage ready
// for another try, and a name typed before the stored one arrives kept.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "application/features/pairing/view/pairing_stages.h"
#include "common/completer.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

// Builds each stage by itself, without a view, a state holder or a run, and drives it through its
// widgets. Texts are read with labels(), presses go through the real buttons and fields, and what
// the stage does in return shows in the counters and lists that the callbacks fill. Where the busy
// moment matters, the callback waits on a Completer that the test finishes itself, so the stage
// can be checked before the answer is given. Stages whose keyboard focus is tested are shown
// first.
QStringList labels(QWidget& root) {
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // isHidden() asks whether the label itself was hidden, while isVisible() would be false
        // for every label of a stage that is never shown, as several here are not. Empty texts are
        // dropped, so a label without text adds no entry.
        if (!label->isHidden() && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

TEST(PairingStages, AttemptRowsSayHowEachWayFares) {
    qtApp();
    int qr = 0, cancelled = 0;
    AttemptsStage stage(QString(),
                        {{0xE63E, QStringLiteral("Wi-Fi"), link::ConnectStatus::failed},
                         {0xE1E2, QStringLiteral("Direct hotspot"), link::ConnectStatus::trying},
                         {0xE1A7, QStringLiteral("Bluetooth"), link::ConnectStatus::connected}},
                        [&] { ++qr; }, [&] { ++cancelled; });
    WidgetDriver::show(stage, QSize(420, 480));
    const QStringList texts = labels(stage);
    EXPECT_EQ(texts.first(), AttemptsStage::kTitle);
    // Each row gives two labels, its name and then how it fares, so three rows after the title
    // make six texts.
    EXPECT_EQ(texts.mid(1), (QStringList{"Wi-Fi", "Unavailable", "Direct hotspot", "Trying\u2026", "Bluetooth",
                                         "Connected"}));
    WidgetDriver::click(WidgetDriver::button(&stage, AttemptsStage::kQr));
    WidgetDriver::click(WidgetDriver::button(&stage, QStringLiteral("Cancel")));
    EXPECT_EQ(qr, 1);
    EXPECT_EQ(cancelled, 1);

    // A title that is given takes the place of the default one. The callbacks are empty, as
    // nothing is pressed here.
    AttemptsStage retrying(QStringLiteral("Connection lost \u2014 reconnecting (try 2 of 4)\u2026"), {}, {}, {});
    EXPECT_EQ(labels(retrying).first(), QStringLiteral("Connection lost \u2014 reconnecting (try 2 of 4)\u2026"));
}

TEST(PairingStages, ShowCodeNamesTheOtherDeviceOrTheMainOne) {
    qtApp();
    ShowCodeStage named(QStringLiteral("123 456"), QStringLiteral("Desk PC"), {});
    EXPECT_TRUE(labels(named).contains(QStringLiteral(
        "Type it into Desk PC to confirm. Only continue there if this is a device you own.")));
    EXPECT_TRUE(labels(named).contains(QStringLiteral("123 456")));
    ShowCodeStage unnamed(QString(), std::nullopt, {});
    EXPECT_TRUE(labels(unnamed).contains(ShowCodeStage::textFor(std::nullopt)));
    EXPECT_TRUE(ShowCodeStage::textFor(std::nullopt).contains(QStringLiteral("your main device")));
}

TEST(PairingStages, EnterSubmitsTheCodeAndAMismatchAsksAgain) {
    qtApp();
    std::vector<QString> tried;
    Completer<bool> verdict;
    EnterCodeStage stage(
        QStringLiteral("Travel laptop"),
        [&](QString code) -> QCoro::Task<bool> {
            tried.push_back(code);
            // The copy shares its result with verdict, so completing verdict ends this wait.
            // Holding a copy also keeps the wait bound to this try when the test puts a fresh
            // completer into verdict for the next one.
            Completer<bool> waiting = verdict;
            co_return co_await waiting;
        },
        {});
    WidgetDriver::show(stage, QSize(420, 600));
    EXPECT_TRUE(labels(stage).contains(QStringLiteral("Type the code showing on Travel laptop.")));
    EXPECT_TRUE(labels(stage).contains(EnterCodeStage::warningFor(QStringLiteral("Travel laptop"))));
    EXPECT_TRUE(stage.field()->hasFocus());
    QTest::keyClicks(stage.field(), QStringLiteral("111 222"));
    QTest::keyClick(stage.field(), Qt::Key_Return);
    ASSERT_EQ(tried, std::vector<QString>{QStringLiteral("111 222")});
    // Found by its busy text, which it has only while the answer is out. The same pointer serves
    // later, when the text has changed back.
    QAbstractButton* button = WidgetDriver::button(&stage, EnterCodeStage::kSubmitting);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    // The waiting coroutine goes on inside this call, so the checks below need no pump.
    verdict.complete(false);
    EXPECT_EQ(stage.error(), EnterCodeStage::kMismatch);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), EnterCodeStage::kSubmit);

    // A completer gives one answer, so the second try needs a new one. It has to be in place
    // before the click, because the callback takes its copy when the code is submitted.
    verdict = Completer<bool>();
    stage.field()->setText(QStringLiteral("123456"));
    WidgetDriver::click(button);
    verdict.complete(true);
    // A match stays busy until the next stage replaces this one.
    EXPECT_EQ(button->text(), EnterCodeStage::kSubmitting);
    EXPECT_TRUE(stage.error().isEmpty());
    EXPECT_EQ(tried.size(), 2u);
}

TEST(PairingStages, MasterPasswordOpensOrSaysItDidNot) {
    qtApp();
    Completer<QString> storedName;
    bool accept = false;
    int opened = 0;
    std::vector<std::pair<QString, QString>> calls;
    MasterPasswordStage stage(
        [&]() -> QCoro::Task<QString> {
            Completer<QString> waiting = storedName;
            co_return co_await waiting;
        },
        [&](QString password, QString name) -> QCoro::Task<bool> {
            calls.emplace_back(password, name);
            co_return accept;
        },
        [&] { ++opened; });
    WidgetDriver::show(stage, QSize(420, 600));
    EXPECT_TRUE(stage.passwordField()->hasFocus());
    EXPECT_EQ(stage.passwordField()->echoMode(), QLineEdit::Password);
    // The user names the device before the stored name arrives: theirs stays.
    QTest::keyClicks(stage.nameField(), QStringLiteral("Den PC"));
    storedName.complete(QStringLiteral("DESKTOP 7Q2K"));
    EXPECT_EQ(stage.nameField()->text(), QStringLiteral("Den PC"));

    QTest::keyClicks(stage.passwordField(), QStringLiteral("wrong horse"));
    // The callback answers without waiting, so the error is already set when the key press
    // returns. The stage must also be free again, or the second try below could not go through.
    QTest::keyClick(stage.passwordField(), Qt::Key_Return);
    EXPECT_EQ(stage.error(), MasterPasswordStage::kWrongPassword);
    EXPECT_FALSE(stage.isSubmitting());
    EXPECT_EQ(opened, 0);

    accept = true;
    // Replaces whatever the failed try left in the field, where typed keys could be added to it.
    stage.passwordField()->setText(QStringLiteral("correct horse"));
    WidgetDriver::click(WidgetDriver::button(&stage, MasterPasswordStage::kOpen));
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.back(), std::make_pair(QStringLiteral("correct horse"), QStringLiteral("Den PC")));
}

TEST(PairingStages, TheStoredNameFillsAnUntouchedField) {
    qtApp();
    MasterPasswordStage stage([]() -> QCoro::Task<QString> { co_return QStringLiteral("DESKTOP 7Q2K"); }, {}, {});
    WidgetDriver::pump();
    EXPECT_EQ(stage.nameField()->text(), QStringLiteral("DESKTOP 7Q2K"));
}

TEST(PairingStages, DoneAndFailed) {
    qtApp();
    int closed = 0;
    DoneStage added(false, [&] { ++closed; });
    EXPECT_TRUE(labels(added).contains(DoneStage::kAdded));
    WidgetDriver::click(WidgetDriver::button(&added, DoneStage::kDone));
    EXPECT_EQ(closed, 1);
    DoneStage joined(true, {});
    EXPECT_TRUE(labels(joined).contains(DoneStage::kJoined));
    // The joined stage offers no Done button, so the lookup by its text finds nothing.
    EXPECT_EQ(WidgetDriver::button(&joined, DoneStage::kDone), nullptr);

    int retried = 0, other = 0;
    // With no message given, the default text has to appear; the last stage below brings its own.
    FailedStage failed(std::nullopt, [&] { ++retried; }, [&] { ++other; });
    EXPECT_TRUE(labels(failed).contains(FailedStage::kDefaultError));
    WidgetDriver::click(WidgetDriver::button(&failed, FailedStage::kRetry));
    WidgetDriver::click(WidgetDriver::button(&failed, FailedStage::kOtherWay));
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(other, 1);
    FailedStage said(QStringLiteral("Couldn't reach your other device."), {}, {});
    EXPECT_TRUE(labels(said).contains(QStringLiteral("Couldn't reach your other device.")));
}

}  // namespace
}  // namespace ostrel::test
