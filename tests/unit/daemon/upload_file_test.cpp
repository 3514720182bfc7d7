// UploadFile: an upload its owner lets go of without committing leaves the disk as it was,
// and nothing of an upload is seen in its directory before the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "daemon/transfer/file_transfer.h"
#include "platform/file_io.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Opens an upload of "target" in `dir` as `kind` says (a resume at offset 3) and writes "new".
void openAndWrite(UploadFile& file, const TempDir& dir, UploadKind kind) {
    // `entry` is moved into openUpload and must not be used after that call; from then on only
    // `file` is used.
    platform::HeldEntry entry;
    ASSERT_EQ(platform::holdEntry(platform::BeneathPath {dir.file(""), "target"}, entry), 0);
    // An ASSERT in a helper returns from the helper only, so after a failed open the calling test
    // still runs on to its own checks.
    ASSERT_EQ(openUpload(file, std::move(entry), kind, kind == UploadKind::resume ? 3 : 0), UploadOpen::opened);
    ASSERT_EQ(platform::writeFileBlock(file.fd(), "new", 3), platform::WriteResult::written);
}

// The iterator lists every name except "." and "..", hidden ones too, so a temporary file left
// beside the target would raise the count.
std::size_t entriesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

const char* kindName(UploadKind kind) {
    switch (kind) {
        case UploadKind::create: return "create";
        case UploadKind::replace: return "replace";
        case UploadKind::append: return "append";
        case UploadKind::resume: return "resume";
    }
    return "?";
}

TEST(UploadFile, WithoutCommitTheDiskIsAsItWas) {
    // Replace and append run both with and without an old target, since they accept either; resume
    // needs an old file to continue.
    const struct {
        UploadKind kind;
        bool existed;
    } cases[] = {{UploadKind::create, false}, {UploadKind::replace, true},  {UploadKind::replace, false},
                 {UploadKind::append, true},  {UploadKind::append, false}, {UploadKind::resume, true}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("target");
        if (c.existed) {
            writeBytes(path, "old and its tail");
            // A fixed time instead of the moment of creation, so a stamp changed by the upload
            // cannot happen to equal it.
            std::filesystem::last_write_time(path, std::filesystem::file_time_type {} + std::chrono::hours(400000));
        }
        // Read back from the disk, so the later comparison uses the time as the file system stored
        // it.
        const auto time = c.existed ? std::filesystem::last_write_time(path) : std::filesystem::file_time_type {};
        {
            UploadFile file;
            openAndWrite(file, dir, c.kind);
            // Nothing new is visible while the data arrives.
            EXPECT_EQ(entriesIn(dir.file("")), c.existed ? 1u : 0u) << kindName(c.kind);
        }  // an early return: the owner goes without a commit
        EXPECT_EQ(std::filesystem::exists(path), c.existed) << kindName(c.kind);
        if (c.existed) {
            EXPECT_EQ(readBytes(path), "old and its tail") << kindName(c.kind);
            if (c.kind == UploadKind::resume) {
                EXPECT_EQ(std::filesystem::last_write_time(path), time);
            }
        }
        EXPECT_EQ(entriesIn(dir.file("")), c.existed ? 1u : 0u) << kindName(c.kind);
    }
}

TEST(UploadFile, CommitKeepsTheUploadAndTheDestructorLeavesItAlone) {
    // The old file has 16 bytes. Append puts "new" after all of them; resume starts at offset 3,
    // so "old" stays, "new" follows, and the remaining 13 bytes must be gone.
    const struct {
        UploadKind kind;
        const char* kept;
    } cases[] = {{UploadKind::create, "new"},
                 {UploadKind::replace, "new"},
                 {UploadKind::append, "old and its tailnew"},
                 {UploadKind::resume, "oldnew"}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("target");
        if (c.kind != UploadKind::create) writeBytes(path, "old and its tail");
        {
            UploadFile file;
            openAndWrite(file, dir, c.kind);
            EXPECT_TRUE(file.commit(3));
        }
        // Checked after the inner scope has ended, so the destructor has already run on a
        // committed upload.
        EXPECT_EQ(readBytes(path), c.kept) << kindName(c.kind);
        EXPECT_EQ(entriesIn(dir.file("")), 1u) << kindName(c.kind);
    }
}

// The name is free when the upload opens and taken by the time it commits. The commit must fail,
// and since `file` is still alive at the last check, the count of 1 shows that the failed upload
// has no visible name even before its destructor runs.
TEST(UploadFile, ANewFileNeverTakesANameThatAppearedMeanwhile) {
    TempDir dir;
    UploadFile file;
    openAndWrite(file, dir, UploadKind::create);
    writeBytes(dir.file("target"), "theirs");
    EXPECT_FALSE(file.commit(3));
    EXPECT_EQ(readBytes(dir.file("target")), "theirs");
    EXPECT_EQ(entriesIn(dir.file("")), 1u);
}

}  // namespace
}  // namespace velmora
