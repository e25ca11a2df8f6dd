#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/device_identity.h"
#include "link/large_buffer.h"
#include "link/pairing/paired_session.h"

namespace ostrel::link {

// Wraps a payload for one paired session: signed by the sender's identity, then sealed
// with XChaCha20-Poly1305 under the session key, so the receiver learns that the payload
// is intact and which device produced it.
//
// Outer form: nonce (24) ‖ ciphertext ‖ tag (16), associated data "<label>/<session id>".
// Inner form: UTF-8 JSON {"b": base64 payload, "s": base64 Ed25519 signature}, the
// signature over "<label>/<session id>/" followed by the raw payload.
class ShareEnvelope {
public:
    static QCoro::Task<Bytes> seal(crypto::CryptoBackend& backend, Bytes payload, const DeviceIdentity& identity,
                                   const PairedSession& session);
    // DecryptionFailure for a short, foreign or altered envelope; HandshakeFailure
    // "malformed envelope" when the inner form is no JSON object; FormatError when its
    // keys do not read; HandshakeFailure "envelope signature did not verify" when the
    // session's peer did not sign these bytes; KeyDestroyedError once the session closed.
    static QCoro::Task<Bytes> open(crypto::CryptoBackend& backend, Bytes sealed, const PairedSession& session);

    // Reads a payload while its signature is being checked on another thread: for a
    // payload of many megabytes the two cost about the same. Whatever it made must be
    // dropped unless the open returns: a signature that does not verify still throws
    // "envelope signature did not verify", and a reader's own exception passes on only
    // once the signature held.
    using PayloadReader = std::function<void(ByteView payload)>;

    // The same for payloads of many megabytes, in one buffer and without copies. To
    // seal, append the payload to the buffer startSealing gives (room for about
    // `payloadBytes` is reserved, so that nothing moves) and hand it to sealWritten, which
    // signs it and turns that same buffer into the envelope. openInPlace opens an envelope
    // where it lies and returns the payload's place inside it; the rest is spent.
    static Bytes startSealing(const PairedSession& session, std::size_t payloadBytes);
    static Bytes sealWritten(crypto::CryptoBackend& backend, Bytes buffer, const DeviceIdentity& identity,
                             const PairedSession& session);
    static std::span<std::uint8_t> openInPlace(crypto::CryptoBackend& backend, std::span<std::uint8_t> sealed,
                                               const PairedSession& session, const PayloadReader& read = {});
    // The same for an envelope already decrypted and authenticated (its nonce followed
    // by the inner form, as AeadStreamOpener hands it over): reads the inner form and
    // checks the signature.
    static std::span<std::uint8_t> readOpened(crypto::CryptoBackend& backend, std::span<std::uint8_t> opened,
                                              const PairedSession& session, const PayloadReader& read = {});

    // The envelope of a large payload written a piece at a time, straight into frames:
    // the payload's text is encoded and sealed frame by frame while the signature is still
    // being computed elsewhere, and only the envelope's last bytes wait for it. The bytes
    // are those seal() writes. `payload` must stay unchanged while the writer lives.
    class PieceWriter {
    public:
        // Draws the nonce.
        PieceWriter(crypto::CryptoBackend& backend, ByteView payload, const PairedSession& session);
        // A temporary payload would be gone before the first write.
        PieceWriter(crypto::CryptoBackend& backend, Bytes&& payload, const PairedSession& session) = delete;
        std::size_t size() const { return m_size; }
        // Where the signature's part starts: bytes before it need no signature.
        std::size_t signatureAt() const;
        void setSignature(ByteView signature);
        // Writes the envelope's bytes [from, to) at `out`, in order (from is where the last
        // call stopped); std::logic_error past signatureAt() before the signature is set.
        void write(std::uint8_t* out, std::size_t from, std::size_t to);

    private:
        void writeInner(std::uint8_t* out, std::size_t from, std::size_t to) const;

        ByteView m_payload;
        std::size_t m_text = 0;
        std::size_t m_size = 0;
        std::size_t m_written = 0;
        std::uint8_t m_nonce[24]{};
        std::uint8_t m_tag[16]{};
        std::string m_signatureText;
        std::unique_ptr<crypto::AeadStreamSealer> m_sealer;
    };

    // The envelope read a piece at a time as its frames arrive: each piece is decrypted
    // and the payload's text decoded straight to its place behind the signed prefix, so
    // that a receiver holds the payload once, instead of the whole envelope and then the
    // payload inside it. An inner form other than the one seal() writes (another order,
    // escapes, white space) is kept as text from where it departs and read as JSON at the
    // end, with the errors readOpened gives. Nothing decoded is handed on before the tag
    // and the signature hold.
    class PieceReader {
    public:
        // `expectedBytes`: about the envelope's size, for room reserved once.
        PieceReader(crypto::CryptoBackend& backend, const PairedSession& session, std::size_t expectedBytes);
        PieceReader(const PieceReader&) = delete;
        PieceReader& operator=(const PieceReader&) = delete;
        // Zeroes what it decoded.
        ~PieceReader();

        void append(ByteView boxBytes);
        // Checks the tag, then the inner form and the signature, with readOpened's
        // failures; the payload's place in the reader's buffer, valid while it lives.
        std::span<std::uint8_t> finish(crypto::CryptoBackend& backend, const PayloadReader& read = {});

    private:
        // The signature's text is 88 characters; anything much longer departs from the
        // written form and is left to the JSON reader.
        static constexpr std::size_t kMaxSignatureText = 128;
        enum class Part { start, text, middle, signature, end, done };
        void consume(const std::uint8_t* p, std::size_t n);
        bool decodeRun(const std::uint8_t*& p, std::size_t& n);
        bool takeTextCharacter(std::uint8_t c);
        void depart(const std::uint8_t* p, std::size_t n);

        const PairedSession& m_session;
        std::unique_ptr<crypto::AeadStreamDecrypter> m_decrypter;
        std::size_t m_prefix = 0;
        UninitializedBytes m_signed;  // the signed prefix, then the payload decoded so far
        UninitializedBytes m_piece;   // the last piece, decrypted
        Part m_part = Part::start;
        std::size_t m_matched = 0;    // characters of the current fixed text matched
        std::uint8_t m_group[4]{};    // payload characters of a group not yet whole
        std::size_t m_grouped = 0;
        std::size_t m_byteWise = 0;   // characters left to take one at a time
        bool m_padded = false;        // the payload's text has ended in padding
        std::string m_signature;      // the signature's text
        bool m_departed = false;
        Bytes m_text;  // once departed: room for a nonce, then the inner form so far
    };

    // "<label>/<session id>/": what the signature covers before the payload.
    static Bytes signedPrefix(const PairedSession& session);

    // The associated data and the signed bytes, exposed for known-answer tests.
    static Bytes associatedData(const PairedSession& session);
    static Bytes signedBytes(const PairedSession& session, ByteView payload);
};

}  // namespace ostrel::link
