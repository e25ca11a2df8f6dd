/*
 * Checks that PrivateFiles keeps temporary plaintext to the current user, from creating the folder
 * to wiping a file. The fixture points TMPDIR at a fresh directory, so the tests can prepare the
 * expected folder name beforehand with loose modes, another owner or a link, and then watch
 * whether it is tightened or refused.
 */
#include "application/data/files/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/env_override.h"
#include "tests/support/temp_dir.h"

namespace ostrel {
namespace {

// lstat describes a link itself, not its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a match with 0700 also means those are clear.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PrivateFilesTest : public ::testing::Test {
protected:
    test::TempDir m_tmp;
    // Declared after m_tmp, whose path it needs, and so undone before that directory goes.
    test::EnvOverride m_tmpdir{"TMPDIR", m_tmp.path().c_str()};
    const std::filesystem::path m_expected = m_tmp / ("ostrel-" + std::to_string(::geteuid()));
};

TEST_F(PrivateFilesTest, TemporaryFolderIsTheUsersAloneAndTightenedWhenLoose) {
    EXPECT_EQ(PrivateFiles::temporaryFolder(), m_expected);
    EXPECT_EQ(modeOf(m_expected), 0700u);
    ASSERT_EQ(::chmod(m_expected.c_str(), 0755), 0);
    // Called for its effect: an existing folder of mode 0755 is brought back to 0700.
    PrivateFiles::temporaryFolder();
    EXPECT_EQ(modeOf(m_expected), 0700u);
}

// Someone else got there first: a folder of another user, or a link to a folder of
// theirs. Neither may receive our plaintext.
TEST_F(PrivateFilesTest, AFolderPlantedByAnotherUserIsRefused) {
    std::filesystem::create_directory(m_expected);
    // Only root can hand a folder to another user, so this half is skipped in ordinary runs.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(m_expected.c_str(), 65534, 65534), 0);
        EXPECT_THROW(PrivateFiles::temporaryFolder(), std::runtime_error);
    }
    std::filesystem::remove(m_expected);
    std::filesystem::create_directory(m_tmp / "elsewhere");
    std::filesystem::create_directory_symlink(m_tmp / "elsewhere", m_expected);
    // The link's target belongs to the current user, so being a link is reason enough for refusal.
    EXPECT_THROW(PrivateFiles::temporaryFolder(), std::runtime_error);
}

TEST_F(PrivateFilesTest, FilesAreCreatedExclusivelyForTheOwner) {
    const std::filesystem::path folder = PrivateFiles::temporaryFolder();
    const std::filesystem::path name = folder / "recording.m4a";
    {
        // The inner scope closes the file before its mode is checked and its name is tried again.
        QFile file(PrivateFiles::qtPath(name));
        PrivateFiles::createExclusive(file);
        file.write("voice", 5);
        PrivateFiles::flushToDisk(file);
    }
    EXPECT_EQ(modeOf(name), 0600u);
    QFile again(PrivateFiles::qtPath(name));
    EXPECT_THROW(PrivateFiles::createExclusive(again), std::system_error);

    // A link planted under the name is not followed either.
    std::filesystem::create_symlink(m_tmp / "target", folder / "planted");
    QFile planted(PrivateFiles::qtPath(folder / "planted"));
    EXPECT_THROW(PrivateFiles::createExclusive(planted), std::system_error);
    // Opening through the link would have created the target.
    EXPECT_FALSE(std::filesystem::exists(m_tmp / "target"));
}

TEST_F(PrivateFilesTest, RemoveZeroedOverwritesThenDeletes) {
    const std::filesystem::path file = PrivateFiles::temporaryFolder() / "copy";
    { std::ofstream(file) << std::string(200000, 'x'); }
    const std::filesystem::path witness = m_tmp / "witness";
    // The second name keeps the file's data reachable after the first is deleted, so the
    // overwriting can be inspected.
    std::filesystem::create_hard_link(file, witness);
    PrivateFiles::removeZeroed(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::ifstream in(witness, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The full length must remain: truncating the file first would leave nothing here to show that
    // the old bytes were overwritten.
    EXPECT_EQ(left.size(), 200000u);
    EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos);
    // The file is already gone, so removing it twice must be harmless.
    EXPECT_NO_THROW(PrivateFiles::removeZeroed(file));
}

}  // namespace
}  // namespace ostrel
