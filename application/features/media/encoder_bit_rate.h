#pragma once

namespace ostrel {

// Has every AAC encoder that a GStreamer pipeline of this process builds from now on encode
// at `bitsPerSecond`. Qt Multimedia's GStreamer recorder hands the encoder neither the bit
// rate nor the encoding mode it is given, so the encoder would keep its own default
// (128 kbit/s). Installed once; a later call changes the rate. Does nothing where Qt
// records through another backend, or before GStreamer is set up (call it once a media
// recorder exists).
void holdAacBitRate(int bitsPerSecond);

}  // namespace ostrel
