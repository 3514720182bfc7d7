/*
 * Checks how macros in a message line are replaced by session values and how a message file is cut
 * into lines. The expansion tests take their input from sampleValues, which returns a fresh object
 * on each call, so a test can change its copy without touching the others. The line splitter is
 * tested apart and uses no macro values.
 */
#include <gtest/gtest.h>

#include "daemon/session/message_file.h"

namespace velmora {
namespace {

MacroValues sampleValues() {
    MacroValues v;
    v.cwd = "/pub/";
    v.hostName = "ftp.example";
    v.userName = "bob";
    // Zero stands for no limit and prints as "unlimited" with %mg.
    v.maxUsers = 0;
    v.userMaxLogins = 5;
    v.userCount = 2;
    v.userLoginCount = 1;
    v.guestId = "me@example.org";
    // %t pads minute and second to two digits but not the hour: 9, 7, 3 print as "9:07:03".
    v.now = {9, 7, 3, 0, 5, 1, 1998, 1};
    v.windowTitle = "Velmora's FTPdaemon v1.8";
    return v;
}

TEST(MessageMacros, ExpandEveryMacro) {
    const struct {
        const char* line;
        const char* expanded;
    } cases[] = {
        {"Users: %ng of %mg", "Users: 2 of unlimited"},
        {"Limit %m users", "Limit 5users"},  // the character behind %m is consumed
        {"Limit %m. users", "Limit 5 users"},
        {"%nX logins", "1 logins"},
        {"dir %d host %h user %i", "dir /pub/ host ftp.example user bob"},
        {"guest %p", "guest me@example.org"},
        {"%t", "Mon Jan 5 9:07:03 1998"},
        {"%v", "Velmora's FTPdaemon v1.8"},
        {"100%%", "100%"},
        {"%q", "q"},
        {"end %", "end "},
        {"own %m", "own 5"},  // no selector left: the user's own value
        {"own %n", "own 1"},
        {"plain", "plain"},
        {"", ""},
    };
    const MacroValues values = sampleValues();
    for (const auto& c : cases) EXPECT_EQ(expandMessageLine(c.line, values), c.expanded) << c.line;
}

TEST(MessageMacros, NoUserAndLimits) {
    MacroValues values = sampleValues();
    values.userName = "USER_UNKNOWN";
    values.userMaxLogins = 0;
    values.guestId.clear();
    values.maxUsers = 10;
    EXPECT_EQ(expandMessageLine("%i %mx %mg [%p]", values), "USER_UNKNOWN unlimited 10 []");
}

TEST(MessageMacros, ZeroByteEndsTheText) {
    // The explicit length 5 keeps the zero byte and "cd" in the view; the bare literal would
    // already end after "ab".
    EXPECT_EQ(expandMessageLine(std::string_view("ab\0cd", 5), sampleValues()), "ab");
}

TEST(MessageFileLines, OnlyLinesEndingInLineFeedCount) {
    // Four line feeds give four lines, two of them empty, and the unfinished tail is dropped.
    const auto lines = messageFileLines("one\r\ntwo\n\n\r\nlast without end");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "two");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(messageFileLines("no line feed").empty());
}

}  // namespace
}  // namespace velmora
