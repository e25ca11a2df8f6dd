// A scanned QR text: a message or nothing, and a message encodes back to one that reads
// the same.
// fuzz-links: ostrel_link
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/share/qr_handshake_message.h"

using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto message = QrHandshakeMessage::tryParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) return 0;
    const std::string text = message->encode();
    if (text.size() <= QrHandshakeMessage::kMaxTextBytes && QrHandshakeMessage::tryParse(text) != message) __builtin_trap();
    return 0;
}
