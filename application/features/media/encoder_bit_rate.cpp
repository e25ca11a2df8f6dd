#include "application/features/media/encoder_bit_rate.h"

// Kept free of Qt headers: GLib's and Qt's "signals" do not mix.
#ifndef _WIN32
#include <glib-object.h>

#include <array>
#include <atomic>
#include <cstring>
#endif

namespace ostrel {

#ifndef _WIN32

namespace {

std::atomic<int> g_bitRate{0};

// The AAC encoders GStreamer picks from (by type name, which GLib alone can read): the
// VisualOn one that Debian's plugins-bad ranks first, libav's, and Fraunhofer's. Each takes
// its rate in bit/s as the integer property "bitrate".
constexpr std::array<const char*, 3> kAacEncoders = {"GstVoAacEnc", "avenc_aac", "GstFdkAacEnc"};

// Runs for every element added to any bin, on whichever thread adds it; the encoder is
// added before its pipeline starts, so the rate applies from the first sample.
gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[1])) return TRUE;
    GObject* element = G_OBJECT(g_value_get_object(&values[1]));
    if (element == nullptr) return TRUE;
    const char* type = G_OBJECT_TYPE_NAME(element);
    bool aac = false;
    for (const char* name : kAacEncoders) aac = aac || std::strcmp(type, name) == 0;
    if (!aac) return TRUE;
    const auto* property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "bitrate");
    if (property != nullptr && property->value_type == G_TYPE_INT) {
        g_object_set(element, "bitrate", g_bitRate.load(), nullptr);
    }
    return TRUE;  // stays installed
}

}  // namespace

void holdAacBitRate(int bitsPerSecond) {
    g_bitRate = bitsPerSecond;
    static std::atomic<bool> installed{false};
    if (installed) return;
    const GType bin = g_type_from_name("GstBin");
    if (bin == 0) return;  // GStreamer is not set up (yet, or not at all)
    const guint signal = g_signal_lookup("element-added", bin);
    if (signal == 0 || installed.exchange(true)) return;
    g_signal_add_emission_hook(signal, 0, onElementAdded, nullptr, nullptr);
}

#else

void holdAacBitRate(int) {}

#endif

}  // namespace ostrel
