/*
 * Checks the descriptor-based file functions against real files, with a new temporary directory
 * for each test. Opening or creating gives -1 on refusal, so a descriptor is tested before it is
 * used, and as a plain int it has to be closed by hand. Most tests write through the descriptor
 * and then read back by path, which shows what another reader of the file would see.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using test::readBytes;
using test::TempDir;
using test::writeBytes;

// A fatal assertion needs a void function and leaves only this helper, so the calling test carries
// on after a failed write.
void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(platform::writeFileBlock(fd, bytes.data(), bytes.size()), platform::WriteResult::written);
}

TEST(FileIo, ReadingRefusesAnythingButARegularFile) {
    TempDir dir;
    writeBytes(dir.file("plain"), "data");
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(platform::openFileForReading(dir.file("missing")), -1);
    // A plain read-only open of a directory succeeds on POSIX systems, so this refusal needs a
    // check of its own.
    EXPECT_EQ(platform::openFileForReading(dir.file("sub")), -1);
    const int fd = platform::openFileForReading(dir.file("plain"));
    ASSERT_GE(fd, 0);
    char buffer[16];
    EXPECT_EQ(platform::readFileBlock(fd, buffer, sizeof buffer), 4);
    // Zero means the end of the file, as distinct from an error.
    EXPECT_EQ(platform::readFileBlock(fd, buffer, sizeof buffer), 0);
    platform::closeFileDescriptor(fd);
}

TEST(FileIo, NewFileNeverOverwrites) {
    TempDir dir;
    writeBytes(dir.file("old"), "keep");
    EXPECT_EQ(platform::createNewFile(dir.file("old")), -1);
    // The refused call must not have emptied the file before it failed.
    EXPECT_EQ(readBytes(dir.file("old")), "keep");
    const int fd = platform::createNewFile(dir.file("new"));
    ASSERT_GE(fd, 0);
    platform::closeFileDescriptor(fd);
    unsigned mode = 0;
    EXPECT_EQ(platform::pathKind(dir.file("new"), mode), platform::PathKind::regular);
    EXPECT_EQ(platform::pathKind(dir.file("none"), mode), platform::PathKind::missing);
}

TEST(FileIo, ReplacementBesideTheFileTakesItsPlaceOnlyWhenMoved) {
    TempDir dir;
    writeBytes(dir.file("target"), "old content");
    std::string temp;
    const int fd = platform::createFileBeside(dir.file("target"), 0640, temp);
    ASSERT_GE(fd, 0);
    // The temporary file has to share the target's directory, because a rename cannot cross file
    // systems.
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(dir.file("target")).parent_path());
    writeAll(fd, "new");
    platform::closeFileDescriptor(fd);
    EXPECT_EQ(readBytes(dir.file("target")), "old content");
    ASSERT_TRUE(platform::moveFileOnto(temp, dir.file("target")));
    EXPECT_EQ(readBytes(dir.file("target")), "new");
    unsigned mode = 0;
    platform::pathKind(dir.file("target"), mode);
    // The mode given at creation travels with the file, so the target ends with 0640 and not with
    // the mode it had before.
    EXPECT_EQ(mode, 0640u);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(FileIo, AppendKnowsTheOldLengthAndCanGoBackToIt) {
    TempDir dir;
    writeBytes(dir.file("log"), "12345");
    // Both results start with values the call must change, so the checks below cannot pass by
    // accident.
    bool created = true;
    std::int64_t oldLength = -1;
    int fd = platform::openFileForAppend(dir.file("log"), created, oldLength);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(oldLength, 5);
    writeAll(fd, "678");
    EXPECT_EQ(readBytes(dir.file("log")), "12345678");
    // Going back to the old length undoes the append: 5 bytes grew to 8 and are 5 again.
    ASSERT_TRUE(platform::truncateFileTo(fd, oldLength));
    platform::closeFileDescriptor(fd);
    EXPECT_EQ(readBytes(dir.file("log")), "12345");

    fd = platform::openFileForAppend(dir.file("fresh"), created, oldLength);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(oldLength, 0);
    platform::closeFileDescriptor(fd);
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(platform::openFileForAppend(dir.file("sub"), created, oldLength), -1);
}

TEST(FileIo, ReservationKeepsTheVisibleSizeAndEndsWithTheLastByteWritten) {
    TempDir dir;
    const int fd = platform::createNewFile(dir.file("allo"));
    ASSERT_GE(fd, 0);
    platform::reserveFileSpace(fd, 700);
    writeAll(fd, "abc");
    // The size counts the 3 bytes written and not the 700 reserved, so a reader never sees the
    // unused space.
    EXPECT_EQ(std::filesystem::file_size(dir.file("allo")), 3u);
    ASSERT_TRUE(platform::truncateFileTo(fd, 3));
    platform::closeFileDescriptor(fd);
    EXPECT_EQ(readBytes(dir.file("allo")), "abc");
}

TEST(FileIo, FreeSpaceOfTheFilesFileSystem) {
    TempDir dir;
    const int fd = platform::createNewFile(dir.file("f"));
    ASSERT_GE(fd, 0);
    // The free space is counted in units: a unit of 4096 with 1000 available means 4,096,000
    // bytes.
    std::uint64_t unit = 0;
    std::uint64_t available = 0;
    ASSERT_TRUE(platform::queryFreeSpace(fd, unit, available));
    platform::closeFileDescriptor(fd);
    const auto space = std::filesystem::space(dir.file("f"));
    EXPECT_GT(unit, 0u);
    // The two views of the same file system agree to within a few megabytes of activity.
    const double ours = static_cast<double>(unit * available);
    // Compared as doubles because either figure may be the larger, and an unsigned difference
    // would wrap. The tolerance is 67,108,864 bytes.
    EXPECT_NEAR(ours, static_cast<double>(space.available), 64.0 * 1024 * 1024);
}

}  // namespace
}  // namespace velmora
