// Transfer-log lines and user-log records: formats, date orders, one record per login.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "daemon/session/log_record.h"
#include "daemon/session/transfer_log.h"
#include "daemon/session/user_log.h"
#include "platform/host_lookup.h"
#include "platform/socket.h"
#include "user_fixture.h"

namespace velmora {
namespace {

TEST(OrderedDate, FollowsTheNationalDateOrder) {
    platform::DateTime time;
    // Day 5, month 6 and year 7 differ, so the result shows which went where. Formats 1, 3 and -1
    // give day, month, year, so a value outside the known ones falls back to that order.
    time.day = 5;
    time.month = 6;
    time.year = 2007;
    EXPECT_EQ(orderedDate(time, 0), (std::array<int, 3> {6, 5, 7}));
    EXPECT_EQ(orderedDate(time, 1), (std::array<int, 3> {5, 6, 7}));
    EXPECT_EQ(orderedDate(time, 2), (std::array<int, 3> {7, 6, 5}));
    EXPECT_EQ(orderedDate(time, 3), (std::array<int, 3> {5, 6, 7}));
    EXPECT_EQ(orderedDate(time, -1), (std::array<int, 3> {5, 6, 7}));
    // The year is reduced to its last two digits: 2007 gives 7 and 2100 gives 0.
    time.year = 2100;
    EXPECT_EQ(orderedDate(time, 2)[0], 0);
}

// Opens both logs in the test directory through the shared server settings; a test then fills a
// Connection, calls a log writer and compares the file's bytes.
class LogRecordTest : public test::UserProfileTest {
protected:
    void SetUp() override {
        test::UserProfileTest::SetUp();
        ServerSettings& settings = settingsToFill();
        ASSERT_TRUE(settings.transferLogFile.open(dir.file("transfer.log").c_str()));
        ASSERT_TRUE(settings.userLogFile.open(dir.file("ftpUser.log").c_str()));
        settings.transferLogEnabled = true;
        settings.userLogEnabled = true;
        settings.dateFormat = 0;
        settings.dateSeparator = "/";
        settings.timeSeparator = ":";
    }
    // The settings outlive the fixture, so the files are closed and both flags cleared, and this
    // happens before the base class takes down its own part.
    void TearDown() override {
        ServerSettings& settings = settingsToFill();
        settings.transferLogFile.close();
        settings.userLogFile.close();
        settings.transferLogEnabled = false;
        settings.userLogEnabled = false;
        test::UserProfileTest::TearDown();
    }
    // Reads the file while the log is still open, so a writer must have its text in the file by
    // the time it returns.
    std::string transferLog() { return test::readBytes(dir.file("transfer.log")); }
    std::string userLog() { return test::readBytes(dir.file("ftpUser.log")); }
};

platform::NetAddress address(const char* text) { return *platform::parseAddress(text); }

// The line after its date and time, which the clock decides.
std::string afterTime(const std::string& line) {
    // Finds the second blank: in a line that starts with "12:061524 143005 " it is at 16, and the
    // rest begins at 17.
    const auto second = line.find(' ', line.find(' ') + 1);
    return line.substr(second + 1);
}

TEST_F(LogRecordTest, TransferLineLayoutAndAddress) {
    Connection connection;
    connection.serial = 12;
    connection.peerAddress = address("10.0.0.5");
    connection.dataPeerAddress = address("192.168.1.20");
    connection.transferSize = 512;
    writeTransferLog(connection, "c:/ftp/pub/readme.txt", kTransferSent);
    EXPECT_EQ(connection.transferSize, 0u);
    // Passive (a listening socket is held): the data connection's own peer is logged.
    connection.dataSocket.socket.reset(platform::createListenSocket(address("127.0.0.1"), 0, 1));
    ASSERT_TRUE(connection.dataSocket.valid());
    connection.transferSize = 123456789;
    writeTransferLog(connection, "c:/in/big.iso", kTransferReceived);

    const std::string log = transferLog();
    const auto firstEnd = log.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string first = log.substr(0, firstEnd);
    // The 4 is two line ends of two characters: the one skipped after the first line and the one
    // that closes the log.
    const std::string second = log.substr(firstEnd + 2, log.size() - firstEnd - 4);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    // "12:" six digits, blank, six digits, blank.
    ASSERT_EQ(first.size(), std::string("12:061524 143005 ").size() + afterTime(first).size());
    EXPECT_EQ(first.substr(0, 3), "12:");
    // The address is padded to 16 characters, "sent" to the length of "received", and the size is
    // right-aligned.
    EXPECT_EQ(afterTime(first), "10.0.0.5        sent          512 c:/ftp/pub/readme.txt");
    EXPECT_EQ(afterTime(second), "192.168.1.20    received 123456789 c:/in/big.iso");
}

TEST_F(LogRecordTest, TransferLineShowsIpv6InItsNormalForm) {
    Connection connection;
    connection.peerAddress = address("[2001:db8:0:0:0:0:0:1]");
    writeTransferLog(connection, "c:/x", kTransferSent);
    EXPECT_EQ(afterTime(transferLog()), "2001:db8::1     sent            0 c:/x\r\n");
}

TEST_F(LogRecordTest, TransferDatesFollowTheDateOrder) {
    Connection connection;
    for (int format : {0, 1, 2, 7}) {
        settingsToFill().dateFormat = format;
        const platform::DateTime before = platform::now();
        writeTransferLog(connection, "c:/x", kTransferSent);
        const std::string log = transferLog();
        // The log grows by a line per format, so the last "0:", the serial 0 and its colon, starts
        // the newest line. The time is written without colons and the path holds "c:", so no later
        // match gets in the way.
        const std::string line = log.substr(log.rfind("0:"));
        const auto date = orderedDate(before, format);
        char expected[16];
        std::snprintf(expected, sizeof expected, "0:%02d%02d%02d ", date[0], date[1], date[2]);
        EXPECT_EQ(line.substr(0, 9), expected) << "format " << format;  // fails only across midnight
    }
}

TEST_F(LogRecordTest, DisabledTransferLogStillClearsTheSize) {
    settingsToFill().transferLogEnabled = false;
    Connection connection;
    connection.transferSize = 99;
    writeTransferLog(connection, "c:/x", kTransferSent);
    // The size is cleared with logging off too, so the 99 does not linger for a later transfer on
    // the same connection.
    EXPECT_EQ(connection.transferSize, 0u);
    EXPECT_EQ(transferLog(), "");
}

TEST_F(LogRecordTest, UserRecordOnlyForACompletedLogin) {
    UserProfileEntry guest;
    guest.password = "eml";
    addUser("anonymous", guest);

    Connection waiting;  // USER given, no correct PASS
    waiting.userIndex = findUser("ftp");
    waiting.guestId = "x";
    waiting.verbose = false;
    // loggedIn is still false, so no record is written, but the session's state is reset as after
    // a real login: the user and guest id are dropped and verbose is turned back on.
    writeUserLog(waiting);
    EXPECT_EQ(userLog(), "");
    EXPECT_EQ(waiting.userIndex, kNoUser);
    EXPECT_TRUE(waiting.verbose);
    EXPECT_FALSE(waiting.guestId);
    EXPECT_EQ(userTable().count, 0u);  // released all the same

    Connection done;
    done.serial = 12;
    done.userIndex = findUser("anonymous");
    done.loggedIn = true;
    done.guestId = "me@example.org";
    done.loginTime.hours = 9;
    done.loginTime.minutes = 5;
    done.loginTime.day = 15;
    done.loginTime.month = 6;
    done.loginTime.year = 2024;
    done.uploadFiles = 1;
    done.uploadBytes = 300;
    done.downloadFiles = 2;
    done.downloadBytes = 5000000000ull;  // counters are 64-bit
    done.shownDirs.insert("/");
    // The record carries its own logout time, to the minute. Taken just before the first
    // writeUserLog, this one matches unless the minute turns in between.
    const platform::DateTime logout = platform::now();
    writeUserLog(done);
    writeUserLog(done);  // nothing left to end: no second record
    EXPECT_FALSE(done.loggedIn);
    EXPECT_TRUE(done.shownDirs.empty());
    EXPECT_EQ(done.root, "");

    // Without a control socket the peer is 0.0.0.0; the name is whatever the resolver says.
    const std::string host = platform::hostNameOf(platform::NetAddress {}).value_or("0.0.0.0");
    char times[128];
    // Hours and minutes have two digits, day and month no leading zero, and the year is cut to two
    // digits: 15 June 2024 reads 6/15/24 with date format 0.
    std::snprintf(times, sizeof times, "User#:12     Login: 09:05 6/15/24    Logout: %02d:%02d %d/%d/%d\r\n",
                  logout.hours, logout.minutes, logout.month, logout.day, logout.year % 100);
    EXPECT_EQ(userLog(), "User anonymous from " + host + "  (me@example.org)\r\n" + times +
                             "(Files/Bytes) Uploaded: (1/300)   Downloaded: (2/5000000000)\r\n\r\n");
}

}  // namespace
}  // namespace velmora
