#include "link/pairing/share_envelope.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <thread>

#include "crypto/common/json_reader.h"
#include "crypto/common/wipe.h"
#include "link/base64.h"
#include "link/large_buffer.h"
#include "link/handshake_failure.h"
#include "link/json_fields.h"
#include "link/protocol_labels.h"

namespace ostrel::link {

namespace {

constexpr const char* kMalformed = "malformed envelope";
constexpr const char* kBadSignature = "envelope signature did not verify";
constexpr std::string_view kInnerStart = R"({"b":")";
constexpr std::string_view kInnerMiddle = R"(","s":")";
constexpr std::string_view kInnerEnd = R"("})";
constexpr std::size_t kNonce = crypto::CryptoBackend::kNonceBytes;
constexpr std::size_t kTag = crypto::CryptoBackend::kTagBytes;
constexpr std::size_t kSignatureBytes = 64;

void put(std::uint8_t*& at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
}

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The inner form exactly as sealWritten writes it: the two base64 texts, or nothing. A
// text holding anything but plain characters (an escape, say) is left to the JSON reader.
bool splitWrittenForm(std::string_view inner, std::string_view& b, std::string_view& s) {
    if (!inner.starts_with(kInnerStart) || !inner.ends_with(kInnerEnd)) return false;
    const std::size_t middle = inner.rfind(kInnerMiddle);
    if (middle == std::string_view::npos || middle < kInnerStart.size()) return false;
    b = inner.substr(kInnerStart.size(), middle - kInnerStart.size());
    s = inner.substr(middle + kInnerMiddle.size(), inner.size() - kInnerEnd.size() - middle - kInnerMiddle.size());
    const auto plain = [](std::string_view t) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(t.data());
        return crypto::json::plainRunEnd(p, p + t.size()) == p + t.size();
    };
    return plain(b) && plain(s);
}

// Decodes the payload text, which starts at `text` inside `box`, so that the payload
// starts at box[prefix]: right behind room for the signed prefix, which then overwrites
// the nonce and the start of the inner form. Bytes are written no later than they are
// read, except in the first blocks, which go through a small buffer.
std::size_t decodeBehindPrefix(std::uint8_t* box, std::size_t prefix, std::string_view text) {
    const std::size_t textAt = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(text.data()) - box);
    const std::size_t headBlocks = std::min(prefix > textAt ? prefix - textAt : 0, text.size() / 4);
    std::string_view head = text.substr(0, headBlocks * 4);
    const std::string_view rest = text.substr(head.size());
    // Padding belongs to the last block only; the head is decoded as if it were whole.
    if (!rest.empty() && head.find('=') != std::string_view::npos) throw FormatError("invalid base64");
    std::uint8_t first[3 * 64];
    Bytes largeHead;
    std::uint8_t* headOut = first;
    if (head.size() / 4 * 3 > sizeof first) {
        largeHead.resize(head.size() / 4 * 3);
        headOut = largeHead.data();
    }
    const std::size_t headBytes = base64::decodeInto(headOut, head);
    const std::size_t restBytes = base64::decodeInto(box + prefix + headBytes, rest);
    std::memcpy(box + prefix, headOut, headBytes);
    return headBytes + restBytes;
}

// The payload behind the prefix in `signedBytes`, once the peer's signature over them
// holds; the reader, if any, runs beside the check.
std::span<std::uint8_t> verifiedPayload(crypto::CryptoBackend& backend, std::span<std::uint8_t> signedBytes,
                                        std::size_t prefix, const Bytes& signature, const PairedSession& session,
                                        const ShareEnvelope::PayloadReader& read) {
    const std::span<std::uint8_t> payload = signedBytes.subspan(prefix);
    if (signature.size() != kSignatureBytes) throw HandshakeFailure(kBadSignature);
    const auto verified = [&] { return backend.verify(signedBytes, session.peerIdentityKey, signature); };
    if (!read) {
        if (!verified()) throw HandshakeFailure(kBadSignature);
        return payload;
    }
    // Both only read the buffer; the check's thread is joined before anything returns or
    // throws, so nothing outlives the buffer or the session.
    bool good = false;
    std::thread checking([&] { good = verified(); });
    std::exception_ptr readFailure;
    try {
        read(payload);
    } catch (...) {
        readFailure = std::current_exception();
    }
    checking.join();
    if (!good) throw HandshakeFailure(kBadSignature);
    if (readFailure) std::rethrow_exception(readFailure);
    return payload;
}

}  // namespace

Bytes ShareEnvelope::associatedData(const PairedSession& session) {
    return toBytes(std::string(labels::kShareTransfer) + "/" + session.sessionId);
}

Bytes ShareEnvelope::signedPrefix(const PairedSession& session) {
    return toBytes(std::string(labels::kShareTransfer) + "/" + session.sessionId + "/");
}

Bytes ShareEnvelope::signedBytes(const PairedSession& session, ByteView payload) {
    return concat(signedPrefix(session), payload);
}

namespace {

// Where a payload is written for sealing: right behind the signed prefix, and no later
// than the start of its base64 text in the finished envelope (nonce, then the inner
// form's opening), so that the text can take the payload's place.
constexpr std::size_t kTextAt = kNonce + kInnerStart.size();
std::size_t payloadAt(std::size_t prefix) { return std::max(kTextAt, prefix); }

}  // namespace

Bytes ShareEnvelope::startSealing(const PairedSession& session, std::size_t payloadBytes) {
    const Bytes prefix = signedPrefix(session);
    const std::size_t at = payloadAt(prefix.size());
    Bytes buffer;
    reserveLarge(buffer, at + base64::encodedLength(payloadBytes) + kInnerMiddle.size() +
                   base64::encodedLength(kSignatureBytes) + kInnerEnd.size() + kTag + (at - kTextAt));
    buffer.resize(at - prefix.size());
    buffer.insert(buffer.end(), prefix.begin(), prefix.end());
    return buffer;
}

Bytes ShareEnvelope::sealWritten(crypto::CryptoBackend& backend, Bytes buffer, const DeviceIdentity& identity,
                                 const PairedSession& session) {
    const std::size_t prefix = signedPrefix(session).size();
    const std::size_t at = payloadAt(prefix);
    const std::size_t payload = buffer.size() - at;
    const Bytes signature = identity.sign(backend, ByteView(buffer).subspan(at - prefix, prefix + payload));
    const std::size_t text = base64::encodedLength(payload);
    const std::size_t size = kTextAt + text + kInnerMiddle.size() + base64::encodedLength(signature.size()) +
                             kInnerEnd.size() + kTag;
    if (buffer.capacity() < size) {
        // Grown by hand, so that no copy of the payload is left behind unzeroed.
        Bytes larger;
        reserveLarge(larger, size);
        larger.assign(buffer.begin(), buffer.end());
        crypto::wipe(buffer);
        buffer.swap(larger);
    }
    buffer.resize(size);
    // The payload becomes its own base64 text, where it lies; the rest of the inner form
    // goes around it, and the whole is sealed in place.
    base64::encodeWhereItLies(buffer.data(), kTextAt, at, payload);
    std::uint8_t* cursor = buffer.data() + kNonce;
    put(cursor, kInnerStart);
    cursor += text;
    put(cursor, kInnerMiddle);
    base64::encodeInto(cursor, signature);
    cursor += base64::encodedLength(signature.size());
    put(cursor, kInnerEnd);
    backend.aeadEncryptInPlace(buffer, session.sessionKey, associatedData(session));
    return buffer;
}

std::span<std::uint8_t> ShareEnvelope::openInPlace(crypto::CryptoBackend& backend, std::span<std::uint8_t> sealed,
                                                   const PairedSession& session, const PayloadReader& read) {
    const std::size_t plainBytes = backend.aeadDecryptInPlace(sealed, session.sessionKey, associatedData(session));
    return readOpened(backend, sealed.first(kNonce + plainBytes), session, read);
}

std::span<std::uint8_t> ShareEnvelope::readOpened(crypto::CryptoBackend& backend, std::span<std::uint8_t> sealed,
                                                  const PairedSession& session, const PayloadReader& read) {
    if (sealed.size() < kNonce) throw HandshakeFailure(kMalformed);
    const std::size_t plainBytes = sealed.size() - kNonce;
    const std::string_view inner = textOf(sealed.subspan(kNonce, plainBytes));
    const Bytes prefix = signedPrefix(session);
    Bytes signature;
    std::size_t payloadBytes = 0;
    std::string_view b;
    std::string_view s;
    if (splitWrittenForm(inner, b, s) && prefix.size() <= kNonce + kInnerStart.size() + b.size()) {
        signature = fromBase64(s);
        payloadBytes = decodeBehindPrefix(sealed.data(), prefix.size(), b);
    } else {
        JsonTree json;
        try {
            json = json::parseObject(sealed.subspan(kNonce, plainBytes));
        } catch (const FormatError&) {
            throw HandshakeFailure(kMalformed);
        }
        const Bytes payload = json::base64(json, "b");
        signature = json::base64(json, "s");
        // The payload's text was longer than the payload, and the nonce is still in front
        // of it: prefix and payload fit where the inner form was, checked all the same.
        if (prefix.size() + payload.size() > sealed.size()) throw HandshakeFailure(kMalformed);
        std::copy(payload.begin(), payload.end(), sealed.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
        payloadBytes = payload.size();
    }
    std::copy(prefix.begin(), prefix.end(), sealed.begin());
    return verifiedPayload(backend, sealed.first(prefix.size() + payloadBytes), prefix.size(), signature, session, read);
}

ShareEnvelope::PieceWriter::PieceWriter(crypto::CryptoBackend& backend, ByteView payload,
                                        const PairedSession& session)
    : m_payload(payload), m_text(base64::encodedLength(payload.size())) {
    m_size = kNonce + kInnerStart.size() + m_text + kInnerMiddle.size() + base64::encodedLength(kSignatureBytes) +
             kInnerEnd.size() + kTag;
    m_sealer = backend.aeadSealStream(m_nonce, session.sessionKey, associatedData(session));
}

std::size_t ShareEnvelope::PieceWriter::signatureAt() const {
    return kNonce + kInnerStart.size() + m_text + kInnerMiddle.size();
}

void ShareEnvelope::PieceWriter::setSignature(ByteView signature) {
    if (signature.size() != kSignatureBytes) throw std::invalid_argument("signature must be 64 bytes");
    m_signatureText = toBase64(signature);
    m_signatureText += kInnerEnd;
}

// The inner form's bytes [from, to), in the clear.
void ShareEnvelope::PieceWriter::writeInner(std::uint8_t* out, std::size_t from, std::size_t to) const {
    const auto part = [&](std::size_t partAt, std::size_t partSize, auto&& fill) {
        const std::size_t a = std::max(from, partAt);
        const std::size_t b = std::min(to, partAt + partSize);
        if (a < b) fill(out + (a - from), a - partAt, b - partAt);
    };
    const auto copyOf = [](std::string_view text) {
        return [text](std::uint8_t* o, std::size_t a, std::size_t b) { std::memcpy(o, text.data() + a, b - a); };
    };
    const std::size_t textAt = kInnerStart.size();
    part(0, textAt, copyOf(kInnerStart));
    part(textAt, m_text, [this](std::uint8_t* o, std::size_t a, std::size_t b) {
        // Whole groups of four characters go straight out; a group cut by the range is
        // encoded aside and copied in part.
        while (a < b) {
            if (a % 4 != 0 || b - a < 4) {
                const std::size_t group = a / 4 * 3;
                std::uint8_t four[4];
                base64::encodeInto(four, m_payload.subspan(group, std::min<std::size_t>(3, m_payload.size() - group)));
                const std::size_t n = std::min(4 - a % 4, b - a);
                std::memcpy(o, four + a % 4, n);
                o += n;
                a += n;
            } else {
                const std::size_t groups = (b - a) / 4;
                const std::size_t first = a / 4 * 3;
                base64::encodeInto(o, m_payload.subspan(first, std::min(groups * 3, m_payload.size() - first)));
                o += groups * 4;
                a += groups * 4;
            }
        }
    });
    part(textAt + m_text, kInnerMiddle.size(), copyOf(kInnerMiddle));
    part(textAt + m_text + kInnerMiddle.size(), m_signatureText.size(), copyOf(m_signatureText));
}

void ShareEnvelope::PieceWriter::write(std::uint8_t* out, std::size_t from, std::size_t to) {
    if (from != m_written || to < from || to > m_size) throw std::logic_error("envelope pieces out of order");
    if (to > signatureAt() && m_signatureText.empty()) throw std::logic_error("envelope signature not set");
    const std::size_t innerEnd = m_size - kTag;
    if (from < kNonce) std::memcpy(out, m_nonce + from, std::min(to, kNonce) - from);
    const std::size_t a = std::max(from, kNonce);
    const std::size_t b = std::min(to, innerEnd);
    if (a < b) {
        std::uint8_t* at = out + (a - from);
        writeInner(at, a - kNonce, b - kNonce);
        m_sealer->seal(std::span(at, b - a));
    }
    if (to > innerEnd) {
        if (from <= innerEnd) m_sealer->finish(m_tag);
        const std::size_t t = std::max(from, innerEnd);
        std::memcpy(out + (t - from), m_tag + (t - innerEnd), to - t);
    }
    m_written = to;
}

ShareEnvelope::PieceReader::PieceReader(crypto::CryptoBackend& backend, const PairedSession& session,
                                        std::size_t expectedBytes)
    : m_session(session),
      m_decrypter(backend.aeadDecryptStream(session.sessionKey, associatedData(session))) {
    const Bytes prefix = signedPrefix(session);
    m_prefix = prefix.size();
    // The payload is three quarters of its text, which is nearly all of the envelope.
    reserveLarge(m_signed, m_prefix + expectedBytes / 4 * 3 + 3);
    m_signed.assign(prefix.begin(), prefix.end());
}

ShareEnvelope::PieceReader::~PieceReader() {
    if (!m_signed.empty()) sodium_memzero(m_signed.data(), m_signed.size());
    if (!m_piece.empty()) sodium_memzero(m_piece.data(), m_piece.size());
    sodium_memzero(m_group, sizeof m_group);
    crypto::wipe(m_text);
}

void ShareEnvelope::PieceReader::append(ByteView boxBytes) {
    // One buffer for every piece: warm after the first, and written before it is read.
    m_piece.resize(std::max(m_piece.size(), boxBytes.size()));
    consume(m_piece.data(), m_decrypter->append(boxBytes, m_piece.data()));
}

void ShareEnvelope::PieceReader::consume(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        if (m_departed) {
            m_text.insert(m_text.end(), p, p + n);
            return;
        }
        switch (m_part) {
            case Part::start:
            case Part::middle:
            case Part::end: {
                const std::string_view fixed = m_part == Part::start    ? kInnerStart
                                               : m_part == Part::middle ? kInnerMiddle
                                                                        : kInnerEnd;
                if (*p != static_cast<std::uint8_t>(fixed[m_matched])) return depart(p, n);
                ++p;
                --n;
                if (++m_matched == fixed.size()) {
                    m_matched = 0;
                    m_part = m_part == Part::start ? Part::text : m_part == Part::middle ? Part::signature : Part::done;
                }
                break;
            }
            case Part::text:
                if (decodeRun(p, n)) break;
                if (!takeTextCharacter(*p)) return depart(p, n);
                ++p;
                --n;
                break;
            case Part::signature:
                if (*p == '"') {
                    m_part = Part::end;
                    m_matched = 1;
                } else if (*p < 0x20 || *p >= 0x7f || *p == '\\' || m_signature.size() == kMaxSignatureText) {
                    return depart(p, n);
                } else {
                    m_signature.push_back(static_cast<char>(*p));
                }
                ++p;
                --n;
                break;
            case Part::done:
                return depart(p, n);
        }
    }
}

// Whole groups of the payload's text, up to its closing quote or the piece's end, decoded
// at once. False when there are none to take this way.
bool ShareEnvelope::PieceReader::decodeRun(const std::uint8_t*& p, std::size_t& n) {
    if (m_grouped != 0 || m_padded || m_byteWise != 0) return false;
    const auto* quote = static_cast<const std::uint8_t*>(std::memchr(p, '"', n));
    const std::size_t whole = (quote != nullptr ? static_cast<std::size_t>(quote - p) : n) / 4 * 4;
    if (whole == 0) return false;
    const std::size_t at = m_signed.size();
    m_signed.resize(at + whole / 4 * 3);
    const std::optional<std::size_t> written =
        crypto::base64::decodeInto(m_signed.data() + at, std::string_view(reinterpret_cast<const char*>(p), whole));
    if (!written) {
        // Somewhere in the run is a character the written form never holds: found a group
        // at a time.
        m_signed.resize(at);
        m_byteWise = whole;
        return false;
    }
    m_signed.resize(at + *written);
    m_padded = p[whole - 1] == '=';
    p += whole;
    n -= whole;
    return true;
}

bool ShareEnvelope::PieceReader::takeTextCharacter(std::uint8_t c) {
    if (m_byteWise != 0) --m_byteWise;
    if (c == '"') {
        if (m_grouped != 0) return false;
        m_part = Part::middle;
        m_matched = 1;
        return true;
    }
    if (m_padded) return false;
    m_group[m_grouped++] = c;
    if (m_grouped < 4) return true;
    const std::size_t at = m_signed.size();
    m_signed.resize(at + 3);
    const std::optional<std::size_t> written =
        crypto::base64::decodeInto(m_signed.data() + at, std::string_view(reinterpret_cast<const char*>(m_group), 4));
    if (!written) {
        m_signed.resize(at);
        --m_grouped;  // the character is read again, as the first of the departed text
        return false;
    }
    m_signed.resize(at + *written);
    m_padded = c == '=';
    m_grouped = 0;
    return true;
}

// From here on the inner form is kept as it comes. What was read so far is written back:
// the decoding is strict, so the payload's text is exactly the base64 of what it decoded.
void ShareEnvelope::PieceReader::depart(const std::uint8_t* p, std::size_t n) {
    m_departed = true;
    const auto add = [this](std::string_view text) { m_text.insert(m_text.end(), text.begin(), text.end()); };
    const std::size_t payload = m_signed.size() - m_prefix;
    reserveLarge(m_text, kNonce + kInnerStart.size() + base64::encodedLength(payload) + 4 + kInnerMiddle.size() +
                             m_signature.size() + kInnerEnd.size() + n);
    m_text.assign(kNonce, 0);
    if (m_part == Part::start) {
        add(kInnerStart.substr(0, m_matched));
    } else {
        add(kInnerStart);
        appendBase64(m_text, ByteView(m_signed).subspan(m_prefix));
        if (m_part == Part::text) {
            m_text.insert(m_text.end(), m_group, m_group + m_grouped);
        } else {
            add(kInnerMiddle.substr(0, m_part == Part::middle ? m_matched : kInnerMiddle.size()));
            if (m_part != Part::middle) add(m_signature);
            if (m_part == Part::end) add(kInnerEnd.substr(0, m_matched));
            if (m_part == Part::done) add(kInnerEnd);
        }
    }
    sodium_memzero(m_signed.data(), m_signed.size());
    UninitializedBytes().swap(m_signed);
    if (n > 0) m_text.insert(m_text.end(), p, p + n);
}

std::span<std::uint8_t> ShareEnvelope::PieceReader::finish(crypto::CryptoBackend& backend, const PayloadReader& read) {
    m_decrypter->finish();
    // A form cut short is read as JSON too, for the same failure as a whole envelope.
    if (!m_departed && m_part != Part::done) depart(nullptr, 0);
    if (m_departed) return readOpened(backend, m_text, m_session, read);
    const Bytes signature = fromBase64(m_signature);
    return verifiedPayload(backend, m_signed, m_prefix, signature, m_session, read);
}

QCoro::Task<Bytes> ShareEnvelope::seal(crypto::CryptoBackend& backend, Bytes payload, const DeviceIdentity& identity,
                                       const PairedSession& session) {
    Bytes buffer = startSealing(session, payload.size());
    buffer.insert(buffer.end(), payload.begin(), payload.end());
    // A payload may hold secrets (a device's secret at pairing); only the sealed form stays.
    crypto::wipe(payload);
    co_return sealWritten(backend, std::move(buffer), identity, session);
}

QCoro::Task<Bytes> ShareEnvelope::open(crypto::CryptoBackend& backend, Bytes sealed, const PairedSession& session) {
    const std::span<std::uint8_t> payload = openInPlace(backend, sealed, session);
    const auto offset = static_cast<std::ptrdiff_t>(payload.data() - sealed.data());
    sealed.erase(sealed.begin(), sealed.begin() + offset);
    sealed.resize(payload.size());
    co_return sealed;
}

}  // namespace ostrel::link
