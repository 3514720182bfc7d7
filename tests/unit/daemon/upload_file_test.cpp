// UploadFile: an upload its owner lets go of without committing leaves the disk as it was.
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

enum class Opening { create, replace, append };

// Opens an upload of `name` the way STOR (new or existing file) and APPE do, and writes "new".
void openAndWrite(UploadFile& file, const std::string& path, Opening opening) {
    file.hostPath = path;
    unsigned mode = 0644;
    switch (opening) {
        case Opening::create:
            file.fd.reset(platform::createNewFile(path));
            file.created = true;
            break;
        case Opening::replace: file.fd.reset(platform::createFileBeside(path, mode, file.tempHostPath)); break;
        case Opening::append: file.fd.reset(platform::openFileForAppend(path, file.created, file.oldLength)); break;
    }
    ASSERT_TRUE(file.fd.valid());
    ASSERT_EQ(platform::writeFileBlock(file.fd.get(), "new", 3), platform::WriteResult::written);
}

std::size_t entriesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(UploadFile, WithoutCommitTheDiskIsAsItWas) {
    const struct {
        Opening opening;
        bool existed;
    } cases[] = {{Opening::create, false}, {Opening::replace, true}, {Opening::append, true}, {Opening::append, false}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("target");
        if (c.existed) writeBytes(path, "old");
        {
            UploadFile file;
            openAndWrite(file, path, c.opening);
        }  // an early return: the owner goes without a commit
        EXPECT_EQ(std::filesystem::exists(path), c.existed) << static_cast<int>(c.opening);
        if (c.existed) {
            EXPECT_EQ(readBytes(path), "old") << static_cast<int>(c.opening);
        }
        EXPECT_EQ(entriesIn(dir.file("")), c.existed ? 1u : 0u) << static_cast<int>(c.opening);
    }
}

TEST(UploadFile, CommitKeepsTheUploadAndTheDestructorLeavesItAlone) {
    const struct {
        Opening opening;
        const char* kept;
    } cases[] = {{Opening::create, "new"}, {Opening::replace, "new"}, {Opening::append, "oldnew"}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("target");
        if (c.opening != Opening::create) writeBytes(path, "old");
        {
            UploadFile file;
            openAndWrite(file, path, c.opening);
            EXPECT_TRUE(file.commit(3));
        }
        EXPECT_EQ(readBytes(path), c.kept) << static_cast<int>(c.opening);
        EXPECT_EQ(entriesIn(dir.file("")), 1u) << static_cast<int>(c.opening);
    }
}

}  // namespace
}  // namespace velmora
