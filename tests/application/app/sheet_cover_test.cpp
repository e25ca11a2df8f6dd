// A sheet that shows a secret stays off the screen while the window is not in front: it
// lies inside the window, under the privacy cover, as every sheet of the program does.

#include "application/core/async/detach.h"
#include "application/shared/sheet_host.h"
#include "application/shell/lifecycle/privacy_screen.h"
#include "application/router/route_paths.h"
#include "tests/application/app/app_fixture.h"
#include "tests/support/qt/screenshot.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel::sheet_cover_test {

using test::saveScreenshot;
using test::WidgetDriver;

class SheetCoverTest : public test::AppFixture {};

// The share of pixels that differ between two pictures of one size.
double differing(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    if (left.size() != right.size()) return 1.0;
    qint64 count = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) count += left.pixel(x, y) != right.pixel(x, y);
    }
    return double(count) / (double(left.width()) * left.height());
}

TEST_F(SheetCoverTest, ASheetHoldingASecretIsHiddenByThePrivacyCover) {
    ASSERT_TRUE(openVault());
    ASSERT_TRUE(vaultScreen());

    // A password shown in a sheet opened from the vault screen.
    auto* sheet = new Sheet;
    auto* layout = new QVBoxLayout(sheet);
    auto* secret = new QLabel(QStringLiteral("hunter2 · correct horse battery staple"), sheet);
    QFont big = secret->font();
    big.setPointSize(28);
    secret->setFont(big);
    secret->setWordWrap(true);
    layout->addWidget(secret);
    detach(nullptr, showSheet<int>(vaultScreen(), sheet));
    WidgetDriver::pump(std::chrono::milliseconds(50));
    ASSERT_TRUE(secret->isVisible());
    saveScreenshot(*app, QStringLiteral("shell_sheet_over_vault"));
    const QImage open = app->grab().toImage();

    container.read(appLifecycleProvider)->setState(AppLifecycleState::inactive);
    ASSERT_TRUE(app->privacyScreen()->isCovering());
    saveScreenshot(*app, QStringLiteral("shell_sheet_under_privacy_cover"));
    const QImage covered = app->grab().toImage();

    // What shows is the cover alone, as over an empty window of that size.
    PrivacyShield bare;
    bare.resize(app->size());
    EXPECT_EQ(differing(covered, bare.grab().toImage()), 0.0);
    EXPECT_GT(differing(covered, open), 0.05);

    container.read(appLifecycleProvider)->setState(AppLifecycleState::resumed);
    EXPECT_TRUE(secret->isVisible());
    sheet->dismiss();
}

}  // namespace ostrel::sheet_cover_test
