/*
 * Checks password-sealed share files from several sides: round trips through seal and open,
 * refusal of damaged files, the bundle encoding under the encryption, and which thread and which
 * owner the slow work runs under. The tests share one backend that counts key derivations and work
 * done on the constructing thread, so counters that an earlier seal may have raised are zeroed
 * before they are measured. Sealing and opening are coroutines driven to their end by runTask.
 * Where bytes must repeat, the salt or nonce is queued on the backend before the seal that takes
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "crypto/primitives/crypto_errors.h"
#include "link/link_error.h"
#include "link/share/share_file.h"
#include "tests/link/fixed_backend.h"
#include "tests/link/held_backend.h"
#include "tests/link/link_test_support.h"

namespace ostrel::link {
namespace {

using test::runTask;

// Counts key derivations, to show which failures come before any, and the work of an
// open done on the thread that made the backend (the event loop's).
class CountingBackend : public testing::FixedBackend {
public:
    crypto::SecureBytes argon2id(const crypto::KdfParams& params, ByteView password, ByteView salt) override {
        ++derivations;
        if (std::this_thread::get_id() == m_loop) ++onLoop;
        return FixedBackend::argon2id(params, password, salt);
    }
    std::size_t aeadDecryptInPlace(std::span<std::uint8_t> box, const crypto::SecureBytes& key, ByteView ad) override {
        if (std::this_thread::get_id() == m_loop) ++onLoop;
        return FixedBackend::aeadDecryptInPlace(box, key, ad);
    }
    Bytes aeadDecrypt(ByteView box, const crypto::SecureBytes& key, ByteView ad) override {
        if (std::this_thread::get_id() == m_loop) ++onLoop;
        return FixedBackend::aeadDecrypt(box, key, ad);
    }
    // Atomic because the overrides may run on a worker thread while the test thread reads or
    // resets the counts.
    std::atomic<int> derivations{0};
    std::atomic<int> onLoop{0};

private:
    // Taken at construction, so the backend must be made on the thread that later runs the tasks;
    // made elsewhere, onLoop would count the wrong thread.
    const std::thread::id m_loop = std::this_thread::get_id();
};

// Every value is constant, the time included, so a fresh call compares equal to what was sealed
// earlier and encodes to the same bytes.
SharePayload payload() {
    ShareNode secret{"Passport", "secret", "id", "scan attached", {Json{{"i", "f"}, {"k", "file"}, {"v", "m1"}, {"m", "m1"}}}, {}};
    return SharePayload{ShareScope::secrets, {secret}, "Laptop", 1700000000000, std::nullopt};
}

// One ordinary attachment and one with everything empty: zero-length id, empty meta object and no
// data must survive the round trip too.
std::vector<ShareAttachment> attachments() {
    return {ShareAttachment{"0123456789abcdef0123456789abcdef", Json{{"key", "AAAA"}, {"mime", "image/png"}}, Bytes(5000, 0x4f)},
            ShareAttachment{"", Json::object(), {}}};
}

class ShareFileTest : public ::testing::Test {
protected:
    std::shared_ptr<CountingBackend> shared = std::make_shared<CountingBackend>();
    // Bound to the object behind shared, so it must stay declared after it: members are
    // initialised in declaration order.
    CountingBackend& backend = *shared;

    // Returns false only for a DecryptionFailure with the one fixed message. Any other exception
    // escapes and fails the test, so EXPECT_FALSE(opens(...)) also proves that the caller can't
    // tell a bad header, a wrong password and an unreadable bundle apart by the error.
    bool opens(Bytes file, const std::string& password = "correct horse") {
        try {
            runTask(ShareFile::open(shared, std::move(file), crypto::PasswordSecret(password)));
            return true;
        } catch (const crypto::DecryptionFailure& e) {
            EXPECT_STREQ(e.what(), "authentication failed");
            return false;
        }
    }
};

TEST_F(ShareFileTest, RoundTripWithAttachmentsAndFreshSalts) {
    const Bytes first = runTask(ShareFile::seal(attachments(), shared, crypto::PasswordSecret("correct horse"), payload()));
    const Bytes second = runTask(ShareFile::seal(attachments(), shared, crypto::PasswordSecret("correct horse"), payload()));
    // Same password and content, yet different bytes: the inputs alone must not determine the
    // file.
    EXPECT_NE(first, second);
    EXPECT_TRUE(ShareFile::looksLikeShareFile(first));
    for (const Bytes& file : {first, second}) {
        const ShareFileContents contents = runTask(ShareFile::open(shared, file, crypto::PasswordSecret("correct horse")));
        EXPECT_EQ(contents.payload, payload());
        EXPECT_EQ(contents.attachments, attachments());
    }
    // The trailing space counts: passwords are not trimmed.
    EXPECT_FALSE(opens(first, "correct horse "));
}

// A file is opened where it lies, off the event loop: the attachments are slices of its
// one buffer, and a wrong password leaves that buffer as it was for the next attempt.
TEST_F(ShareFileTest, OpensTheOneBufferOffTheLoopAndAWrongPasswordLeavesIt) {
    const Bytes sealed = runTask(ShareFile::seal(attachments(), shared, crypto::PasswordSecret("correct horse"), payload()));
    // Holds a copy, so that sealed stays as the reference the buffer is compared with after the
    // failed attempt.
    std::shared_ptr<Bytes> file = ShareFile::holdFile(Bytes(sealed));
    backend.onLoop = 0;
    EXPECT_THROW(runTask(ShareFile::open(shared, file, crypto::PasswordSecret("wrong horse"))), crypto::DecryptionFailure);
    EXPECT_EQ(*file, sealed);
    const ShareFileContents contents = runTask(ShareFile::open(shared, file, crypto::PasswordSecret("correct horse")));
    EXPECT_EQ(contents.payload, payload());
    EXPECT_EQ(contents.attachments, attachments());
    const AttachmentBytes& carried = contents.attachments.front().bytes;
    // Equal contents would also hold for a copy; only the address range shows that the attachment
    // points into the file's buffer.
    EXPECT_GE(carried.data(), file->data());
    EXPECT_LE(carried.data() + carried.size(), file->data() + file->size());
    EXPECT_EQ(backend.onLoop, 0);
}

TEST_F(ShareFileTest, DamageIsRefusedAndHeadersBeforeAnyDerivation) {
    const Bytes file = runTask(ShareFile::seal({}, shared, crypto::PasswordSecret("correct horse"), payload()));
    backend.derivations = 0;
    Bytes version2 = file;
    version2[4] = 2;
    EXPECT_FALSE(opens(version2));
    // 60 bytes are the 21-byte header, a 24-byte nonce and 15 bytes more.
    EXPECT_FALSE(opens(Bytes(file.begin(), file.begin() + 60)));  // a header and too little behind it
    EXPECT_FALSE(opens(Bytes(file.begin(), file.begin() + 20)));
    Bytes foreign = file;
    foreign[0] = 'X';
    EXPECT_FALSE(opens(foreign));
    // Has to come before the flips below: those files have a sound header, so refusing them takes
    // a derived key.
    EXPECT_EQ(backend.derivations, 0);

    // One byte flipped in the salt, the nonce, the ciphertext and the tag; one cut off.
    for (std::size_t at : {std::size_t(5), std::size_t(21 + 3), std::size_t(21 + 24 + 2), file.size() - 1}) {
        // The header is four tag bytes, the version at offset 4 and 16 bytes of salt from 5 to 20.
        // The nonce fills 21 to 44 and the ciphertext starts at 45, so the flips land at 5, 24, 47
        // and the last byte.
        Bytes flipped = file;
        flipped[at] ^= 0x01;
        EXPECT_FALSE(opens(flipped)) << at;
    }
    EXPECT_FALSE(opens(Bytes(file.begin(), file.end() - 1)));
}

TEST_F(ShareFileTest, LooksLikeShareFileTable) {
    EXPECT_FALSE(ShareFile::looksLikeShareFile(toBytes("OST")));
    EXPECT_FALSE(ShareFile::looksLikeShareFile(toBytes("OSTL")));
    EXPECT_TRUE(ShareFile::looksLikeShareFile(Bytes{'O', 'S', 'T', 'L', 1}));
    // The fifth byte here is the character '1', 0x31, not the version number 1.
    EXPECT_FALSE(ShareFile::looksLikeShareFile(toBytes("OSTL1 media container")));
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes bytes{'O', 'S', 'T', 'L', 1};
        // Flipping 0x20 turns a capital into its small letter, 'O' into 'o', so the match must be
        // case-sensitive.
        bytes[i] ^= 0x20;
        EXPECT_FALSE(ShareFile::looksLikeShareFile(bytes)) << i;
    }
}

TEST_F(ShareFileTest, BundleReadingTable) {
    const Bytes good = ShareFile::writeBundle(payload(), attachments());
    EXPECT_EQ(ShareFile::readBundle(good).attachments, attachments());
    Bytes trailing = good;
    trailing.push_back(0x99);
    // Bytes behind the last declared attachment are ignored; the count decides where reading ends.
    EXPECT_EQ(ShareFile::readBundle(trailing).attachments.size(), 2u);
    const Bytes none = ShareFile::writeBundle(payload(), {});
    EXPECT_EQ(Bytes(none.end() - 4, none.end()), (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(ShareFile::readBundle(none).attachments.empty());

    const Bytes payloadBytes = payload().encode();
    // Writes the stated length separately from the real payload, so that the two can disagree. The
    // length is big-endian: 300 would be written as 0, 0, 1, 44.
    const auto bundle = [&](std::uint32_t payloadLength, const Bytes& rest) {
        Bytes out{std::uint8_t(payloadLength >> 24), std::uint8_t(payloadLength >> 16), std::uint8_t(payloadLength >> 8),
                  std::uint8_t(payloadLength)};
        out.insert(out.end(), payloadBytes.begin(), payloadBytes.end());
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const auto n = static_cast<std::uint32_t>(payloadBytes.size());
    // After the payload comes a 4-byte count, then for each attachment a 2-byte id length and id,
    // a 4-byte meta length and meta, and a 4-byte data length and data. Each row breaks one field
    // and keeps those before it valid. The huge lengths also catch bounds checks that wrap:
    // 0xffffffff + 4 is 3 in 32 bits.
    const struct {
        const char* name;
        Bytes bundle;
    } bad[] = {
        {"payload length past the end", bundle(0xffffffff, {})},
        {"no attachment count", bundle(n, {0, 0})},
        {"a billion attachments, none there", bundle(n, {0x3b, 0x9a, 0xca, 0x00})},
        {"id length past the end", bundle(n, {0, 0, 0, 1, 0xff, 0xff, 'a'})},
        {"id not UTF-8", bundle(n, {0, 0, 0, 1, 0, 1, 0xff, 0, 0, 0, 2, '{', '}', 0, 0, 0, 0})},
        {"meta not an object", bundle(n, {0, 0, 0, 1, 0, 0, 0, 0, 0, 2, '[', ']', 0, 0, 0, 0})},
        {"meta length past the end", bundle(n, {0, 0, 0, 1, 0, 0, 0xff, 0xff, 0xff, 0xf0, '{', '}'})},
        {"data length past the end", bundle(n, {0, 0, 0, 1, 0, 0, 0, 0, 0, 2, '{', '}', 0x7f, 0xff, 0xff, 0xff, 1})},
        {"payload version 2", [] {
             // The JSON is 7 bytes and the space pads it to the declared 8, so the version is what
             // gets refused, not the length.
             Bytes b{0, 0, 0, 8};
             const Bytes p = toBytes(R"({"v":2})");
             b.insert(b.end(), p.begin(), p.end());
             b.push_back(' ');
             b.insert(b.end(), {0, 0, 0, 0});
             return b;
         }()},
    };
    for (const auto& c : bad) EXPECT_THROW(ShareFile::readBundle(c.bundle), FormatError) << c.name;
}

TEST_F(ShareFileTest, ABundleThatDoesNotReadIsAnAuthenticationFailure) {
    // A well-sealed file whose bundle declares more than it holds.
    backend.queueRandom(Bytes(16, 0x07));
    Bytes file = runTask(ShareFile::seal({}, shared, crypto::PasswordSecret("pw"), payload()));
    // Repeats the derivation with the queued salt and the same password, which gives the key the
    // file was sealed under. The altered bundle therefore authenticates, and only reading it can
    // fail.
    const crypto::SecureBytes key = backend.argon2id(ShareFile::kdfParams(), toBytes("pw"), Bytes(16, 0x07));
    Bytes bundle = ShareFile::writeBundle(payload(), {});
    // With no attachments the count is the bundle's last four bytes, so this is its low byte.
    bundle[bundle.size() - 1] = 3;  // three attachments, none there
    const Bytes sealed = backend.aeadEncrypt(bundle, key, toBytes("ostrel/share-file"));
    file.resize(ShareFile::kHeaderBytes);
    file.insert(file.end(), sealed.begin(), sealed.end());
    EXPECT_FALSE(opens(file, "pw"));
}

// Whoever hands the backend in may be gone before the key derivation on the worker thread
// ends: the work keeps its own share of it, sealing and opening alike.
TEST_F(ShareFileTest, AKeyDerivationKeepsTheBackendUntilItEnds) {
    const Bytes sealed = runTask(ShareFile::seal({}, shared, crypto::PasswordSecret("pw"), payload()));
    for (bool opening : {false, true}) {
        auto record = std::make_shared<testing::HeldBackend::Record>();
        auto held = std::make_shared<testing::HeldBackend>(record);
        record->armed = true;
        // Only one of the two tasks is started in each round, and they differ in type, hence two
        // optionals.
        std::optional<QCoro::Task<Bytes>> sealing;
        std::optional<QCoro::Task<ShareFileContents>> reading;
        if (opening) {
            reading.emplace(ShareFile::open(held, sealed, crypto::PasswordSecret("pw")));
        } else {
            sealing.emplace(ShareFile::seal({}, held, crypto::PasswordSecret("pw"), payload()));
        }
        // Blocks until the worker is inside the derivation. Only then does dropping the test's
        // share prove anything, and the work must stay held until gone has been read.
        record->entered.acquire();
        held.reset();
        EXPECT_FALSE(record->gone) << opening;
        // Must come before runTask, which would otherwise wait for a derivation that never ends.
        record->released.release();
        if (opening) {
            EXPECT_EQ(runTask(std::move(*reading)).payload, payload());
        } else {
            EXPECT_TRUE(ShareFile::looksLikeShareFile(runTask(std::move(*sealing))));
        }
        // The record is owned apart from the backend, so it can still be read once the backend is
        // destroyed.
        EXPECT_TRUE(record->waitUntilGone()) << opening;
        EXPECT_FALSE(record->goneWhileWorking) << opening;
    }
}

// Fixed salt, nonce and password: the label, layout and derivation stay as they are.
// The digest was computed independently of this code from the same inputs.
TEST_F(ShareFileTest, KnownAnswerVector) {
    backend.queueRandom(Bytes(16, 0x01));
    backend.queueNonce(Bytes(24, 0x02));
    const SharePayload fixed{ShareScope::secrets, {}, "Laptop", 1, std::nullopt};
    const Bytes file = runTask(ShareFile::seal({ShareAttachment{"a", Json::object(), toBytes("x")}}, shared, crypto::PasswordSecret("pw"), fixed));
    // The tag "OSTL", version 1 and the queued salt, in clear at the front. The digest below
    // covers the whole file, so a change in the payload's encoding shows up there as well.
    EXPECT_EQ(toHex(ByteView(file).first(21)), "4f53544c01" "01010101010101010101010101010101");
    EXPECT_EQ(toHex(backend.blake2b(file, 16)), "dd407b80464f1ec275ac552b63d34f9e");
}

}  // namespace
}  // namespace ostrel::link
