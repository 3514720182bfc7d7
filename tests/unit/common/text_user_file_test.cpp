/*
 * Builds user profiles key by key in a temporary directory and compares the text listing made from
 * them byte for byte. The tests fill a profile through put() and then pass its path to
 * formatTextUserFile for the text itself, or to writeTextUserFile for a file on disk. Two results
 * must stay apart: an empty text for a profile without users, and nullopt for one that cannot be
 * read properly. Where writing fails, the tests also compare the bytes on disk to show that
 * nothing was touched.
 */
#include "common/text_user_file.h"

#include <gtest/gtest.h>

#include "common/profile.h"
#include "platform/profile_store.h"
#include "temp_dir.h"

namespace {

using namespace velmora;
using velmora::test::TempDir;

void put(const std::string& path, const std::string& app, const std::string& key, const std::string& value) {
    auto profile = platform::openProfile(path);
    // A failed assertion returns from put() alone; the test is marked as failed, but its caller
    // goes on.
    ASSERT_TRUE(profile);
    platform::profileWriteString(*profile, app, key, value);
}

TEST(TextUserFile, RecordsInProfileOrderWithCrLf) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    put(path, "Uguest", "pass", "eml");
    put(path, "Uguest", "users", "5");
    put(path, "Uguest", "rt", "/d/ftp");
    put(path, "Uguest", "rd", "/d/ftp/pub");
    put(path, "velmorad", "ulThreadNum", "12");
    put(path, "Ufree", "users", "10");
    put(path, "Uall", "id", "x:y");
    // Written in exactly the reverse of the expected output, which runs from lm to ud^ and then
    // id. The order of lines within a user therefore comes from the formatter, while the users
    // themselves keep the profile's order.
    for (const char* key : {"ud^", "ud", "wd^", "wd", "rd^", "rd", "lm"}) put(path, "Uall", key, std::string(key) + "v");
    put(path, "Uall", "pass", "abcdefghijk");
    // A limit of 0 is listed as an empty field, just like a missing one.
    put(path, "Uall", "users", "0");

    const std::string body =
        "user:guest:eml:5\r\n"
        "rd:/d/ftp/pub\r\n"
        "%ROOT%"
        "\r\n"
        "user:free::10\r\n"
        "\r\n"
        "user:all:abcdefghijk:\r\n"
        "lm:lmv\r\nrd:rdv\r\nrd^:rd^v\r\nwd:wdv\r\nwd^:wd^v\r\nud:udv\r\nud^:ud^v\r\nid:x:y\r\n"
        "\r\n";
    std::string withRoot = body, withoutRoot = body;
    withRoot.replace(withRoot.find("%ROOT%"), 6, "rt:/d/ftp\r\n");
    withoutRoot.replace(withoutRoot.find("%ROOT%"), 6, "");

    const std::string text = dir.file("TRUSERS.VLM");
    ASSERT_TRUE(writeTextUserFile(path, text, RootLines::include));
    EXPECT_EQ(velmora::test::readBytes(text), withRoot);
    // Writes the shorter text over the longer one, so a leftover tail of the first file would
    // show.
    ASSERT_TRUE(writeTextUserFile(path, text, RootLines::omit));
    EXPECT_EQ(velmora::test::readBytes(text), withoutRoot);
}

TEST(TextUserFile, GuestOnlyEntryAndEmptyProfiles) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    // Nothing has been written at this path yet, and that counts as an empty profile rather than a
    // failure.
    EXPECT_EQ(formatTextUserFile(path, RootLines::include), "");
    put(path, "velmorad", "ulThreadNum", "1");
    EXPECT_EQ(formatTextUserFile(path, RootLines::include), "");
    put(path, "Ug", "pass", "eml");
    EXPECT_EQ(formatTextUserFile(path, RootLines::include), "user:g:eml:\r\n\r\n");
    const std::string foreign = dir.file("foreign.ini");
    velmora::test::writeBytes(foreign, "junk");
    EXPECT_EQ(formatTextUserFile(foreign, RootLines::include), std::nullopt);
}

// A damaged page still lets the users be listed, but not their keys: that is no empty
// profile, and the text file an administrator keeps is not replaced by "user:name::" lines.
TEST(TextUserFile, DamagedProfileGivesNothingAndWritesNothing) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    for (int i = 0; i < 150; ++i) {
        put(path, "Uuser" + std::to_string(i), "pass", std::string(30, 'x'));
        put(path, "Uuser" + std::to_string(i), "rd", "/c/home/" + std::string(40, 'y'));
    }
    std::string bytes = velmora::test::readBytes(path);
    ASSERT_GT(bytes.size(), 8192u);
    // Overwrites bytes 4096 to 8191 and keeps the file's length; the size check above makes sure
    // that this range exists.
    bytes.replace(4096, 4096, std::string(4096, '\xaa'));
    velmora::test::writeBytes(path, bytes);
    ASSERT_FALSE(listUsers(path).empty());  // the damage is one a listing does not see
    EXPECT_EQ(formatTextUserFile(path, RootLines::omit), std::nullopt);
    const std::string text = dir.file("TRUSERS.VLM");
    velmora::test::writeBytes(text, "kept");
    EXPECT_FALSE(writeTextUserFile(path, text, RootLines::omit));
    EXPECT_EQ(velmora::test::readBytes(text), "kept");
    EXPECT_EQ(velmora::test::readBytes(path), bytes);
}

TEST(TextUserFile, UnwritablePathReportsFalseAndLeavesProfileAlone) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    put(path, "Ug", "pass", "eml");
    const std::string before = velmora::test::readBytes(path);
    EXPECT_FALSE(writeTextUserFile(path, dir.file("missing/dir/T.VLM"), RootLines::omit));
    EXPECT_EQ(velmora::test::readBytes(path), before);
}

TEST(TextUserFile, ValuesAreCutTo4095Characters) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    put(path, "Ux", "rd", std::string(5000, 'a'));
    // Of 5000 characters the last 905 are dropped, and the line still gets its CR LF.
    EXPECT_EQ(formatTextUserFile(path, RootLines::omit), "user:x::\r\nrd:" + std::string(4095, 'a') + "\r\n\r\n");
}

}  // namespace
