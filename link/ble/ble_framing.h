#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/transport/wire_message.h"

namespace ostrel::link {

// One GATT packet: a kind byte, then a chunk of an encoded WireMessage. Order and
// integrity rest on the GATT link, so there is no length, sequence or checksum.
enum class BlePacketKind : std::uint8_t { whole = 1, first = 2, middle = 3, last = 4 };

struct BleFraming {
    // The largest encoded message a receiver reassembles. Larger ones are refused at the
    // sender, where the caller can still choose another way to move them.
    static constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
    static constexpr const char* kTooSmallMessage = "payloadSize: too small to carry any payload";
    static constexpr const char* kTooLargeMessage = "message exceeds the maximum size";

    // The packets of the encoded message, each at most payloadSize bytes (kind byte
    // included). std::invalid_argument when payloadSize is below 2; ChannelError
    // "message exceeds the maximum size" when the encoded message is over the limit.
    static std::vector<Bytes> fragment(const WireMessage& message, int payloadSize);
};

// Rebuilds messages from the packets of one link, in arrival order. Belongs to one
// channel. Partial messages are dropped when a new first or whole packet, an unknown
// kind or too many middle bytes arrive; middle and last packets without a first are
// ignored.
class BleReassembler {
public:
    // Bytes of middle chunks it buffers before dropping the message.
    static constexpr std::size_t kLimit = BleFraming::kMaxMessageBytes;

    // A completed message, or nothing (also for bytes that do not decode).
    std::optional<WireMessage> accept(ByteView packet);
    void reset();
    bool inProgress() const { return m_inProgress; }
    std::size_t bufferedBytes() const { return m_buffer.size(); }

private:
    Bytes m_buffer;
    bool m_inProgress = false;
};

}  // namespace ostrel::link
