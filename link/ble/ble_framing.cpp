/*
 * Cuts an encoded message into packets that fit one GATT write and joins them again on the other
 * side. fragment marks each packet with a kind byte that tells its place in the message. accept
 * acts on that byte: a start opens the buffer, middles grow it, and a last one hands the joined
 * bytes to the decoder. The buffer and m_inProgress change together, and reset clears both.
 */
#include "link/ble/ble_framing.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "link/transport/channel_error.h"

namespace ostrel::link {

std::vector<Bytes> BleFraming::fragment(const WireMessage& message, int payloadSize) {
    if (payloadSize - 1 < 1) {
        throw std::invalid_argument(std::string(kTooSmallMessage) + ": " + std::to_string(payloadSize));
    }
    // Measured from the parts, so an oversized message is refused before a copy of it is encoded.
    if (message.type.size() + 1 + message.body.size() > kMaxMessageBytes) throw ChannelError(kTooLargeMessage);
    const Bytes encoded = message.encode();
    const std::size_t length = encoded.size();
    const auto chunk = static_cast<std::size_t>(payloadSize - 1);
    auto packet = [&](BlePacketKind kind, std::size_t from, std::size_t to) {
        Bytes out;
        out.reserve(1 + to - from);
        out.push_back(static_cast<std::uint8_t>(kind));
        out.insert(out.end(), encoded.begin() + static_cast<std::ptrdiff_t>(from),
                   encoded.begin() + static_cast<std::ptrdiff_t>(to));
        return out;
    };
    std::vector<Bytes> packets;
    // With payloadSize 19 a chunk is 18 bytes, so an encoded message of 18 bytes still travels as
    // one whole packet.
    if (length <= chunk) {
        packets.push_back(packet(BlePacketKind::whole, 0, length));
        return packets;
    }
    packets.reserve(length / chunk + 1);
    for (std::size_t offset = 0; offset < length; offset += chunk) {
        const std::size_t end = std::min(offset + chunk, length);
        // With chunks of 18, 40 bytes become first (18), middle (18) and last (4). 36 bytes become
        // first and last, with no middle.
        const BlePacketKind kind =
            offset == 0 ? BlePacketKind::first : (end < length ? BlePacketKind::middle : BlePacketKind::last);
        packets.push_back(packet(kind, offset, end));
    }
    return packets;
}

std::optional<WireMessage> BleReassembler::accept(ByteView packet) {
    if (packet.empty()) return std::nullopt;
    const ByteView chunk = packet.subspan(1);
    switch (packet[0]) {
        case static_cast<std::uint8_t>(BlePacketKind::whole):
            reset();
            return WireMessage::decode(chunk);
        case static_cast<std::uint8_t>(BlePacketKind::first):
            reset();
            m_inProgress = true;
            m_buffer.assign(chunk.begin(), chunk.end());
            return std::nullopt;
        case static_cast<std::uint8_t>(BlePacketKind::middle):
            if (!m_inProgress) return std::nullopt;
            // Checked before growing, so a peer cannot make the buffer pass the limit.
            if (m_buffer.size() + chunk.size() > kLimit) {
                reset();
                return std::nullopt;
            }
            m_buffer.insert(m_buffer.end(), chunk.begin(), chunk.end());
            return std::nullopt;
        case static_cast<std::uint8_t>(BlePacketKind::last): {
            if (!m_inProgress) return std::nullopt;
            m_buffer.insert(m_buffer.end(), chunk.begin(), chunk.end());
            Bytes taken;
            // Moved out before reset, which would otherwise discard the bytes to be decoded.
            taken.swap(m_buffer);
            reset();
            return WireMessage::decode(taken);
        }
        default:
            reset();
            return std::nullopt;
    }
}

void BleReassembler::reset() {
    // Swapping with an empty buffer gives the memory back, where clear would keep the capacity of
    // a large message for the life of the link.
    Bytes().swap(m_buffer);
    m_inProgress = false;
}

}  // namespace ostrel::link
