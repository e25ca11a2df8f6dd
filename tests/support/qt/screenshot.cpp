/*
 * Grabs a widget into a PNG if a folder is set, running pending events first so that queued layout
 * and repaint work shows in the picture.
 */
#include "tests/support/qt/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace ostrel::test {

QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("OSTREL_SCREENSHOTS");
    if (folder.isEmpty()) return {};
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path, "PNG")) return {};
    return path;
}

}  // namespace ostrel::test
