#pragma once

namespace ostrel::mediaglyph {

// Icon-font code points of the media widgets.
inline constexpr char32_t kImage = 0xE3F4, kVideo = 0xE04B, kMicOutline = 0xE02A, kMic = 0xE029, kPdf = 0xE415,
                          kDocument = 0xE873, kUpload = 0xE2C6, kCamera = 0xE412, kFolder = 0xE2C7,
                          kDelete = 0xE872, kReplace = 0xE863, kCheck = 0xE5CA, kEdit = 0xE3C9, kPlay = 0xE037,
                          kPause = 0xE034, kStop = 0xE047, kDot = 0xE061, kEqualizer = 0xE01D, kShare = 0xE80D,
                          kError = 0xE000;

}  // namespace ostrel::mediaglyph
