/*
 * Installs an empty Qt message handler for the whole process; qFatal still aborts after it
 * returns.
 */
#include "application/app/debug_print.h"

#include <QtGlobal>

namespace ostrel {

namespace {

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void installDiscardingDebugPrint() {
    qInstallMessageHandler(discard);
}

}  // namespace ostrel
