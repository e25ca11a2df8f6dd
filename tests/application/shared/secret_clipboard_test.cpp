/*
 * Checks that a copied secret is offered as plain text with the hint that KDE's clipboard manager
 * reads, that wiping it reaches data already handed out, and that haptic clicks obey their
 * preference. Both use process-wide state, the clipboard and the click hook, so the tests clear it
 * afterwards.
 */
#include "application/shared/clipboard_channel.h"
#include "application/shared/haptics.h"
#include "application/shared/secret_clipboard.h"

#include "tests/support/qt/qt_app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SecretClipboardTest, CopiesPlainTextMarkedAsASecret) {
    test::qtApp();
    QByteArray placed = SecretClipboard::copy(QStringLiteral("correct horse"));
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->text(), QStringLiteral("correct horse"));
    EXPECT_EQ(clip->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
    // A paste by either name is served the placed bytes themselves, so wiping them wipes
    // every answer given.
    const QByteArray pasted = clip->data(QStringLiteral("text/plain;charset=utf-8"));
    // Compares addresses, not contents: equal pointers show that the paste shares the placed
    // buffer instead of copying it.
    EXPECT_EQ(pasted.constData(), placed.constData());
    EXPECT_EQ(clip->data(QStringLiteral("text/plain")).constData(), placed.constData());
    EXPECT_TRUE(SecretClipboard::holds(placed));
    SecretClipboard::wipe(placed);
    // The wipe writes zeros in place, so the earlier paste keeps its length but loses its text.
    EXPECT_EQ(pasted, QByteArray(pasted.size(), '\0'));
    QGuiApplication::clipboard()->clear();
}

TEST(SecretClipboardTest, TheChannelRefusesUnknownMethods) {
    QMimeData clip;
    EXPECT_THROW(ClipboardChannel::invoke(QStringLiteral("clear"), clip), MissingChannelMethod);
    EXPECT_FALSE(clip.hasFormat(ClipboardChannel::kPasswordManagerHint));
}

TEST(HapticsTest, TapFollowsThePreferenceAndTheControlsClickAlways) {
    int clicks = 0;
    Haptics::setPlatformClick([&] { ++clicks; });
    Haptics::enabled = false;
    Haptics::tap();
    Haptics::selectionClick();
    // Only selectionClick() counted, because tap() is silent while the preference is off.
    EXPECT_EQ(clicks, 1);
    Haptics::enabled = true;
    Haptics::tap();
    EXPECT_EQ(clicks, 2);
    Haptics::setPlatformClick({});
    Haptics::tap();  // the desktop's own click does nothing
    EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace ostrel
