/*
 * Exercises the store on real files in a temporary folder: how long a container gets, which key,
 * id and MIME type open it, how raw ciphertext is read and appended, and how files are deleted.
 * store() returns a StoredMedia with the file name and the wrapped file key, and read() needs that
 * record together with the node key that wrapped it. The ciphertext calls take only a file name
 * and no key. Several tests go behind the store and touch the file directly, to see what is really
 * on disk.
 */
#include "application/data/media/encrypted_file_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/media/media_fixture.h"

namespace ostrel {
namespace {

using crypto::DecryptionFailure;
using crypto::MalformedRecordError;

class EncryptedFileStoreTest : public ::testing::Test, protected test::MediaFixture {
protected:
    const std::string m_id = "0123456789abcdef0123456789abcdef";
    // newKey() uses the fixture's backend, which exists by now because base classes are
    // constructed before members.
    crypto::SecureBytes m_nodeKey = newKey();

    std::filesystem::path pathOf(const StoredMedia& media) { return files.directory() / media.fileName; }
};

// Plaintext length → file length: one 64 KiB chunk holds at most 65,536 bytes, and each
// chunk costs 44 bytes beside the 9-byte header.
TEST_F(EncryptedFileStoreTest, ContainerSizesFollowTheChunking) {
    // An empty text still takes one chunk: 9 + 44 = 53. One byte over a full chunk needs a second:
    // 9 + 2 * 44 + 65,537 = 65,634. 200,000 bytes need four: 9 + 4 * 44 + 200,000 = 200,185.
    const std::pair<std::size_t, std::int64_t> cases[] = {{0, 53}, {65536, 65589}, {65537, 65634}, {200000, 200185}};
    for (const auto& [plain, onDisk] : cases) {
        const Bytes text = pattern(plain);
        const StoredMedia stored = files.store(m_id, "image/png", m_nodeKey, text);
        EXPECT_EQ(stored.byteLength, onDisk) << plain;
        EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(pathOf(stored))), onDisk) << plain;
        EXPECT_EQ(stored.wrappedKey.size(), 72u);
        EXPECT_EQ(files.read(stored, m_nodeKey), text) << plain;
    }
}

TEST_F(EncryptedFileStoreTest, EveryStoreHasItsOwnNameKeyAndPrivateFile) {
    const Bytes text = pattern(1000);
    const StoredMedia a = files.store(m_id, "image/png", m_nodeKey, text);
    const StoredMedia b = files.store(m_id, "image/png", m_nodeKey, text);
    EXPECT_NE(a.fileName, b.fileName);
    EXPECT_NE(a.wrappedKey, b.wrappedKey);
    // Two different wrappings could still hold the same key, so the unwrapped keys are compared as
    // well.
    const crypto::SecureBytes keyA = files.unwrapKey(a, m_nodeKey);
    const crypto::SecureBytes keyB = files.unwrapKey(b, m_nodeKey);
    EXPECT_NE(Bytes(keyA.bytes().begin(), keyA.bytes().end()), Bytes(keyB.bytes().begin(), keyB.bytes().end()));
    EXPECT_THAT(a.fileName, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(files.readCiphertext(a.fileName), files.readCiphertext(b.fileName));

    struct stat info {};
    ASSERT_EQ(::stat(files.directory().c_str(), &info), 0);
    // st_mode also carries the file type, so the mask keeps only the permission bits: owner only,
    // for the folder and for the file.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(pathOf(a).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(EncryptedFileStoreTest, WrongKeyMimeOrIdFailsAuthenticationAndMissingFileComesFirst) {
    const StoredMedia stored = files.store(m_id, "image/png", m_nodeKey, pattern(70000));
    const crypto::SecureBytes otherKey = newKey();
    StoredMedia otherMime = stored;
    otherMime.mime = "image/jpeg";
    StoredMedia otherId = stored;
    otherId.id = "ffffffffffffffffffffffffffffffff";
    for (const StoredMedia* media : std::initializer_list<const StoredMedia*>{&stored, &otherMime, &otherId}) {
        // The unchanged record gets the wrong key, while the two altered records get the right
        // one, so each case has exactly one thing wrong. All three must give the same message,
        // which does not tell the caller what differed.
        const crypto::SecureBytes& key = media == &stored ? otherKey : m_nodeKey;
        try {
            files.read(*media, key);
            ADD_FAILURE() << "opened";
        } catch (const DecryptionFailure& error) {
            EXPECT_STREQ(error.what(), "authentication failed");
        }
    }
    // A damaged chunk fails the same way.
    const Bytes before = files.readCiphertext(stored.fileName);
    {
        // Opening for both reading and writing keeps the content; writing alone would truncate the
        // file. The block closes the stream, so the changed byte is on disk before the read below.
        std::fstream out(pathOf(stored), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(100);
        // Flipping one bit guarantees a value other than the stored one. Offset 100 lies past the
        // 9-byte header, inside the first chunk.
        out.put(static_cast<char>(before[100] ^ 1));
    }
    EXPECT_THROW(files.read(stored, m_nodeKey), DecryptionFailure);

    std::filesystem::remove(pathOf(stored));
    // With the wrong key, a store that unwrapped the file key first would report an authentication
    // failure. Getting the same message for both keys shows that the missing file is noticed
    // before the key is used.
    for (const crypto::SecureBytes* key : std::initializer_list<const crypto::SecureBytes*>{&m_nodeKey, &otherKey}) {
        try {
            files.read(stored, *key);
            ADD_FAILURE() << "read a missing file";
        } catch (const MalformedRecordError& error) {
            EXPECT_STREQ(error.what(), "the media file is missing");
        }
    }
    EXPECT_THROW(files.readCiphertext(stored.fileName), MalformedRecordError);
    EXPECT_THROW(files.readCiphertextRange(stored.fileName, 0, 1), MalformedRecordError);
}

TEST_F(EncryptedFileStoreTest, RangesAppendAndLength) {
    const StoredMedia stored = files.store(m_id, "audio/mp4", m_nodeKey, pattern(100));
    const Bytes all = files.readCiphertext(stored.fileName);
    ASSERT_EQ(static_cast<std::int64_t>(all.size()), stored.byteLength);
    EXPECT_EQ(files.readCiphertextRange(stored.fileName, 10, 20), Bytes(all.begin() + 10, all.begin() + 20));
    // Ranges exclude their end and are cut at the end of the file. 100 bytes of plaintext make a
    // file of 153, so 140 to 1000 gives the last 13 bytes.
    EXPECT_EQ(files.readCiphertextRange(stored.fileName, 140, 1000), Bytes(all.begin() + 140, all.end()));
    EXPECT_TRUE(files.readCiphertextRange(stored.fileName, stored.byteLength, stored.byteLength + 5).empty());
    EXPECT_TRUE(files.readCiphertextRange(stored.fileName, 500, 600).empty());

    const std::string name = files.fileNameFor();
    // A name with no file yet has length 0, whereas reading its ciphertext would throw.
    EXPECT_EQ(files.ciphertextLength(name), 0);
    files.appendCiphertext(name, pattern(10));
    // The other seed makes these five bytes differ from the start of the first part, so a wrong
    // order or an overwrite would show.
    files.appendCiphertext(name, pattern(5, 1));
    EXPECT_EQ(files.ciphertextLength(name), 15);
    Bytes expected = pattern(10);
    const Bytes tail = pattern(5, 1);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(files.readCiphertext(name), expected);
}

TEST_F(EncryptedFileStoreTest, NamesThatLeaveTheFolderAreRefused) {
    // The last name is 200 plain letters, so the refusal covers more than separators and dots.
    for (const std::string& name : std::vector<std::string>{"../vault.db", "a/b", "", "..", std::string(200, 'a')}) {
        EXPECT_THROW(files.readCiphertext(name), std::invalid_argument) << name;
        EXPECT_THROW(files.appendCiphertext(name, pattern(1)), std::invalid_argument) << name;
    }
}

// The bytes are overwritten before the name goes: a second link to the same file still
// sees the content after the deletion, and it must be zeros.
TEST_F(EncryptedFileStoreTest, DeleteZeroFillsBeforeUnlinking) {
    const StoredMedia stored = files.store(m_id, "image/png", m_nodeKey, pattern(150000));
    const std::filesystem::path witness = dir / "witness";
    // A hard link is a second name for the same data, so removing the store's name leaves the data
    // reachable here. It sits beside the media folder, not in it.
    std::filesystem::create_hard_link(pathOf(stored), witness);
    files.remove(stored.fileName);
    EXPECT_FALSE(std::filesystem::exists(pathOf(stored)));
    std::ifstream in(witness, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The full length must remain: a file cut to nothing would also contain no byte other than
    // zero.
    EXPECT_EQ(static_cast<std::int64_t>(left.size()), stored.byteLength);
    EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos);
    // Removing a name that is already gone is not an error.
    EXPECT_NO_THROW(files.remove(stored.fileName));
}

TEST_F(EncryptedFileStoreTest, SweepKeepsNamedFilesOnly) {
    const StoredMedia kept = files.store(m_id, "image/png", m_nodeKey, pattern(10));
    const StoredMedia gone = files.store(m_id, "image/png", m_nodeKey, pattern(10));
    // The argument lists the names to keep, and the result is the number of files deleted.
    EXPECT_EQ(files.sweep({kept.fileName}), 1);
    EXPECT_TRUE(std::filesystem::exists(pathOf(kept)));
    EXPECT_FALSE(std::filesystem::exists(pathOf(gone)));
}

}  // namespace
}  // namespace ostrel
