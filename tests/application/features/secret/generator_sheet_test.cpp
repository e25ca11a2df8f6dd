/*
 * Runs the generator sheet against the real crypto backend and checks what it makes in each mode,
 * how strong it says that is, and where the value may go. One fixture holds the sheet directly,
 * with a clipboard guard on a fake clock; settings are changed through the sheet or its slider and
 * the new value is read back at once. The flow test instead lets a host show the sheet and awaits
 * its answer, which is the value or nothing.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "application/core/async/detach.h"
#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/view/generator_sheet.h"
#include "application/router/lock.h"
#include "application/theme/ostrel_theme.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/widget_driver.h"

namespace ostrel::test {
namespace {

using domain::GeneratorMode;

class GeneratorSheetTest : public ::testing::Test {
protected:
    // The sheet is built in the body rather than as an initialiser, because widgets need the
    // application to exist first.
    GeneratorSheetTest() {
        qtApp();
        lock.unlocked();
        sheet = std::make_unique<GeneratorSheet>(backend, &guard);
        WidgetDriver::pump();
    }
    std::string value() const { return sheet->value() ? sheet->value()->value : std::string(); }
    QString strength() const { return sheet->strengthLabel()->text(); }

    // Order counts: the timers need the clock, the guard needs the timers and the lock, and the
    // sheet, declared last, is destroyed before the guard it points to.
    crypto::DefaultCryptoBackend backend;
    FakeClock clock;
    FakeTimers timers{clock};
    Lock lock;
    ClipboardGuard guard{timers, &lock};
    std::unique_ptr<GeneratorSheet> sheet;
};

// The value is copied by its button or by Ctrl+C in the field, and either copy leaves
// the clipboard once the guard's hold is over; the field offers no menu of its own.
TEST_F(GeneratorSheetTest, EveryCopyOfTheValueLeavesTheClipboardAfterTheHold) {
    WidgetDriver::show(*sheet, QSize(480, 640));
    QWidget* field = nullptr;
    // The value field is found by the name it gives to screen readers.
    for (QWidget* w : sheet->findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("Generated value")) field = w;
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    const std::vector<std::pair<const char*, std::function<void()>>> copies = {
        {"the copy button", [&] { WidgetDriver::click(WidgetDriver::button(sheet.get(), GeneratorSheet::kCopy)); }},
        {"Ctrl+C in the selected value",
         [&] {
             field->setFocus();
             // Selects the whole value first, since Ctrl+C copies the selection.
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
         }},
    };
    for (const auto& [how, copy] : copies) {
        SCOPED_TRACE(how);
        // An empty clipboard and a new value for each way, so that a pass cannot come from the
        // copy before.
        QGuiApplication::clipboard()->clear();
        sheet->regenerate();
        copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(value()));
        timers.advance(ClipboardGuard::kHold);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    }
}

TEST_F(GeneratorSheetTest, TheStartingPasswordHonoursEveryClassWithoutLookAlikes) {
    ASSERT_TRUE(sheet->value().has_value());
    // Values are random, so one without look-alikes proves little; twenty are looked at.
    for (int round = 0; round < 20; ++round) {
        const std::string v = value();
        ASSERT_EQ(v.size(), 20u);
        EXPECT_EQ(v.find_first_of("0O1lI|"), std::string::npos) << v;
        sheet->regenerate();
    }
    // 125 bits over 20 characters is 6.25 for each, which gives the 50 bits of the 8-character
    // password below.
    EXPECT_EQ(strength(), QStringLiteral("Excellent \u00b7 125 bits"));

    sheet->update({.length = 8});
    EXPECT_EQ(value().size(), 8u);
    EXPECT_EQ(strength(), QStringLiteral("Fair \u00b7 50 bits"));

    sheet->update({.useUppercase = false, .useDigits = false, .useSymbols = false});
    for (char c : value()) EXPECT_TRUE(c >= 'a' && c <= 'z') << value();
}

TEST_F(GeneratorSheetTest, WordsAreCapitalisedAndJoinedWithANumberAtTheEnd) {
    sheet->update({.mode = GeneratorMode::passphrase});
    const QStringList parts = QString::fromStdString(value()).split(u'-');
    // Five words and the closing number, split at the hyphens.
    ASSERT_EQ(parts.size(), 6) << value();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(parts[i].front().isUpper()) << value();
    bool number = false;
    EXPECT_LT(parts[5].toInt(&number), 1000);
    EXPECT_TRUE(number) << value();
    EXPECT_EQ(strength(), QStringLiteral("Fair \u00b7 60 bits"));  // 59.97 bits: fair, shown rounded

    sheet->slider()->setValue(8);
    EXPECT_EQ(sheet->settings().wordCount, 8);
    // Eight words and the number.
    EXPECT_EQ(QString::fromStdString(value()).split(u'-').size(), 9);
}

TEST_F(GeneratorSheetTest, APinKeepsTheLengthUntilTheSliderMoves) {
    sheet->update({.mode = GeneratorMode::pin});
    // The password length of 20 is carried over, more than the PIN slider can show, so the thumb
    // rests at 12 while the value keeps 20 digits.
    EXPECT_EQ(sheet->slider()->value(), 12);  // the thumb stays in range
    EXPECT_EQ(value().size(), 20u);
    // The thumb is already at 12, and a slider set to the value it has reports no change, so it
    // moves to 11 first.
    sheet->slider()->setValue(11);
    sheet->slider()->setValue(12);
    EXPECT_EQ(value().size(), 12u);
    for (char c : value()) EXPECT_TRUE(c >= '0' && c <= '9');
    // A digit is worth 3.32 bits, so 12 make 39.9, shown as 40.
    EXPECT_EQ(strength(), QStringLiteral("Weak \u00b7 40 bits"));
}

TEST(GeneratorSheetFlow, UseThisAnswersTheValueAndDismissingAnswersNothing) {
    qtApp();
    crypto::DefaultCryptoBackend backend;
    auto* page = new QWidget;
    SheetHost host(page);
    WidgetDriver::show(host, QSize(600, 800));
    // The outer optional tells whether the sheet has answered, the inner one what it answered; a
    // dismissed sheet gives an outer value with nothing inside.
    std::optional<std::optional<QString>> answer;
    auto run = [](QWidget* anchor, crypto::CryptoBackend& backend,
                  std::optional<std::optional<QString>>& answer) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> shown = showGeneratorSheet(anchor, backend, nullptr);
        answer = co_await std::move(shown);
    };
    detach(page, run(page, backend, answer));
    WidgetDriver::waitUntil([&] { return qobject_cast<GeneratorSheet*>(host.topSheet()) != nullptr; });
    auto* sheet = qobject_cast<GeneratorSheet*>(host.topSheet());
    ASSERT_NE(sheet, nullptr);
    WidgetDriver::waitUntil([&] { return sheet->value().has_value(); });
    const QString shown = QString::fromStdString(sheet->value()->value);
    WidgetDriver::button(sheet, "Use this")->click();
    WidgetDriver::waitUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, shown);

    answer.reset();
    detach(page, run(page, backend, answer));
    WidgetDriver::waitUntil([&] { return host.topSheet() != nullptr; });
    host.topSheet()->dismiss();
    WidgetDriver::waitUntil([&] { return answer.has_value(); });
    EXPECT_EQ(*answer, std::nullopt);
}

// The chosen mode is seen, not only read out: its segment is filled with the soft accent
// and the others are not, in either theme, and the fill follows a new choice.
TEST_F(GeneratorSheetTest, TheChosenModeIsFilledAndTheOthersAreNot) {
    WidgetDriver::show(*sheet, QSize(480, 640));
    QAbstractButton* random = WidgetDriver::button(sheet.get(), QStringLiteral("Random"));
    QAbstractButton* words = WidgetDriver::button(sheet.get(), QStringLiteral("Words"));
    QAbstractButton* pin = WidgetDriver::button(sheet.get(), QStringLiteral("PIN"));
    ASSERT_TRUE(random && words && pin);
    // Inside the frame, above the label: where only the segment's fill shows.
    const auto fill = [](QAbstractButton* segment) {
        return segment->grab().toImage().pixelColor(segment->width() / 2, 5).rgb();
    };
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        OstrelTheme::apply(OstrelTheme::forAccent(QString(), dark));
        WidgetDriver::click(random);
        WidgetDriver::pump();
        // Read after the theme is applied, because each theme may have its own soft accent.
        const QRgb soft = OstrelTheme::current().colors.accentSoft.rgb();
        EXPECT_EQ(fill(random), soft);
        EXPECT_NE(fill(words), soft);
        EXPECT_NE(fill(pin), soft);
        WidgetDriver::click(words);
        WidgetDriver::pump();
        EXPECT_EQ(fill(words), soft);
        EXPECT_NE(fill(random), soft);
    }
    // The theme outlives the fixture, so the test ends on the light one.
    OstrelTheme::apply(OstrelTheme::forAccent(QString(), false));
}

}  // namespace
}  // namespace ostrel::test
