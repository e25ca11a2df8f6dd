#pragma once

#include <string_view>

namespace ostrel::host {

// Where the program's one window starts on every platform, in logical pixels; each host
// scales them by the display's density.
struct MainWindow {
    std::string_view title;
    int x;
    int y;
    int width;
    int height;
};

inline constexpr MainWindow kMainWindow{"ostrel", 10, 10, 1280, 720};

}  // namespace ostrel::host
