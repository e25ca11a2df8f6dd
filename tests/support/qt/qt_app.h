#pragma once

class QApplication;

namespace ostrel::test {

// The one QApplication of a test program, created on first call (widgets need the full
// application object; a plain core application would refuse them). Tests run it with
// QT_QPA_PLATFORM=offscreen.
QApplication& qtApp();

}  // namespace ostrel::test
