/*
 * Checks how command line arguments become numbers, server settings and start options. parseNumber
 * is tested by itself first, since the numeric options follow its rules for prefixes, suffixes and
 * overflow. The other tests hand a list of arguments to readCommandLine, which fills the two
 * structs in Parsed, and then look at the fields. Fields that no argument names keep their
 * defaults, so each case starts from a new Parsed.
 */
#include <gtest/gtest.h>

#include "daemon/startup/command_line.h"

namespace velmora {
namespace {

TEST(ParseNumber, ReadsLikeStrtoulWithSuffixes) {
    // Too many digits stop at 4294967295, but multiplying by a suffix wraps at 32 bits: 4194304k
    // is exactly 2^32 and gives 0, and 5000m is 5242880000 - 4294967296 = 947912704. Suffixes
    // count in lower case only, so "1M" is 1. A leading 0 means octal, which makes "021" 17 and
    // ends "08" before the 8.
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"21", 21},         {"021", 17},        {"0x15", 21},        {"0X50", 80},     {"", 0},
        {"abc", 0},         {" \t42", 42},      {"+7", 7},           {"-1", 4294967295u},
        {"-2", 4294967294u}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u}, {"10k", 10240},   {"2m", 2097152}, {"1M", 1},
        {"1K", 1},          {"0x10k", 16384},   {"4194304k", 0},     {"4194305k", 1024},
        {"5000m", 947912704u}, {"08", 0},       {"0x", 0},           {"12abc", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

struct Parsed {
    ServerSettings settings;
    StartOptions options;
};

void parse(Parsed& parsed, std::vector<std::string> arguments) {
    readCommandLine(arguments, parsed.settings, parsed.options);
}

TEST(CommandLine, LeftmostOfTwoEqualOptionsWins) {
    Parsed p;
    parse(p, {"-t600", "-t30", "-p2121", "-p21", "-Cfirst.log", "-Csecond.log"});
    EXPECT_EQ(p.settings.idleSeconds, 600u);
    EXPECT_EQ(p.options.listenPort, 2121);
    EXPECT_EQ(p.options.commandLogPath, "first.log");
}

TEST(CommandLine, LogLevelAndReplies) {
    // Levels above 3 are lowered to 3. That includes "-c-1", whose number wraps to 4294967295,
    // while a bare "-c" gives 0.
    const struct {
        std::vector<std::string> args;
        std::uint32_t level;
        bool replies;
    } cases[] = {
        {{"-c7"}, 3, false},   {{"-c2r"}, 2, true},  {{"-c12r"}, 3, false}, {{"-c"}, 0, false},
        {{"-c-1"}, 3, false},  {{"-c0r"}, 0, true},  {{"-c3"}, 3, false},
        // The reply flag is only ever set, whichever of two -c options it came with.
        {{"-c3", "-c1r"}, 3, true}, {{"-c1r", "-c3"}, 1, true},
    };
    for (const auto& c : cases) {
        Parsed p;
        parse(p, c.args);
        EXPECT_EQ(p.settings.commandLogLevel, c.level) << c.args[0];
        EXPECT_EQ(p.settings.logReplies, c.replies) << c.args[0];
    }
}

TEST(CommandLine, EveryOptionReachesItsField) {
    Parsed p;
    // Upper and lower case are different options: -f turns the transfer log on and -F names its
    // file, as -u and -U do for the user log.
    parse(p, {"-b3", "-Ccmd", "-dgreet.msg", "-f", "-Fxfer", "-Iusers.ini", "-k1m", "-l5", "-msound.wav", "-n2",
              "-o", "-p0x50", "-q", "-R", "-t60", "-T120", "-u", "-Uusers.log"});
    EXPECT_EQ(p.settings.beepCount, 3u);
    EXPECT_EQ(p.options.commandLogPath, "cmd");
    EXPECT_EQ(p.settings.greetingFile, "greet.msg");
    EXPECT_TRUE(p.settings.transferLogEnabled);
    EXPECT_EQ(p.options.transferLogPath, "xfer");
    EXPECT_EQ(p.settings.iniPath, "users.ini");
    EXPECT_EQ(p.settings.minFreeBytes, 1048576u);
    EXPECT_EQ(p.settings.maxLoginFailures, 5u);
    // The name is stored with quotation marks around it.
    EXPECT_EQ(p.settings.soundFile, "\"sound.wav\"");
    EXPECT_TRUE(p.options.loadSound);
    EXPECT_EQ(p.settings.maxUsers, 2u);
    EXPECT_TRUE(p.options.objectWindow);
    EXPECT_EQ(p.options.listenPort, 80);
    EXPECT_TRUE(p.options.quitRequest);
    EXPECT_TRUE(p.options.serialReset);
    EXPECT_EQ(p.settings.idleSeconds, 60u);
    EXPECT_EQ(p.settings.maxIdleSeconds, 120u);
    EXPECT_TRUE(p.settings.userLogEnabled);
    EXPECT_EQ(p.options.userLogPath, "users.log");
    // Without a bare number among the arguments the socket stays at -1.
    EXPECT_EQ(p.options.handedSocket, -1);
}

TEST(CommandLine, BlankBetweenOptionAndValueMakesASocketNumber) {
    Parsed p;
    // "-p" has no digits of its own and so sets port 0; "99" then stands alone and is read as a
    // socket number.
    parse(p, {"-p", "99"});
    EXPECT_EQ(p.options.listenPort, 0);
    EXPECT_EQ(p.options.handedSocket, 99);
}

TEST(CommandLine, UnknownOptionsAndWordsAreIgnored) {
    Parsed p;
    // "-K5" is unknown because of its capital, and the M in "-k1M" is no suffix, leaving 1 byte.
    // The port keeps its low 16 bits: 70000 - 65536 = 4464. "debug" is not a number, so it does
    // not become a socket.
    parse(p, {"-x", "debug", "-", "-K5", "-k1M", "-p70000"});
    EXPECT_EQ(p.settings.minFreeBytes, 1u);
    EXPECT_EQ(p.options.listenPort, 70000 & 0xFFFF);
    EXPECT_EQ(p.options.handedSocket, -1);
    EXPECT_EQ(p.settings.idleSeconds, 900u);
}

}  // namespace
}  // namespace velmora
