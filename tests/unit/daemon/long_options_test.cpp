/*
 * Checks how long options, from the command line or from a config file, become server settings,
 * and which exact messages refuse bad ones. The tests hand an argument list to parse, which runs
 * readLongOptions and stores the outcome beside the settings it filled. They then look at ok and
 * error first and at the single settings after that. Config files are written to a temporary
 * directory and named with --config, so both sources go through the same call.
 */
#include <gtest/gtest.h>

#include "daemon/startup/long_options.h"

#include <vector>
#include "temp_dir.h"

namespace velmora {
namespace {

// Settings and options keep what earlier calls of parse set, while result is replaced, so a test
// that reuses one object sees later arguments applied on top of earlier ones.
struct Parsed {
    ServerSettings settings;
    StartOptions options;
    LongOptionResult result;
};

void parse(Parsed& parsed, const std::vector<std::string>& arguments) {
    parsed.result = readLongOptions(arguments, parsed.settings, parsed.options);
}

TEST(LongOptions, ClassicLettersAndBareDashesAreNotLongOptions) {
    Parsed p;
    // A long option needs two dashes and a name. The bare dashes, the number and -classic cause no
    // error and leave classicDialect off.
    parse(p, {"-p2121", "-", "--", "21", "-classic"});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_FALSE(p.settings.classicDialect);
    parse(p, {"-p2121", "--classic"});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_TRUE(p.settings.classicDialect);
}

TEST(LongOptions, TransferLogFormatAndMetricsFile) {
    Parsed p;
    parse(p, {"--transfer-log-format=xferlog", "--metrics-file=/run/m.prom"});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_TRUE(p.settings.xferlogFormat);
    EXPECT_EQ(p.settings.metricsFile, "/run/m.prom");
    parse(p, {"--transfer-log-format=classic"});  // the last one wins
    EXPECT_FALSE(p.settings.xferlogFormat);
}

TEST(LongOptions, RefusalsNameTheOption) {
    // Names and values are matched with their case: --CLASSIC and XFERLOG are refused. With two
    // arguments the error names the second, the one that failed. A metrics path ending in a slash
    // has no file name and gets the same refusal as an empty one.
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--no-such"}, "unknown option --no-such"},
        {{"--classic=yes"}, "option --classic takes no value"},
        {{"--config"}, "option --config needs a file: --config=FILE"},
        {{"--config="}, "option --config needs a file: --config=FILE"},
        {{"--classic", "--CLASSIC"}, "unknown option --CLASSIC"},
        {{"--config=/nonexistent/velmorad.conf"}, "cannot read the config file /nonexistent/velmorad.conf"},
        {{"--transfer-log-format=XFERLOG"}, "option --transfer-log-format takes classic or xferlog, not \"XFERLOG\""},
        {{"--transfer-log-format"}, "option --transfer-log-format needs a value: --transfer-log-format=..."},
        {{"--metrics-file="}, "option --metrics-file needs a file name: --metrics-file=PATH"},
        {{"--metrics-file=/var/lib/velmorad/"}, "option --metrics-file needs a file name: --metrics-file=PATH"},
    };
    for (const auto& c : cases) {
        Parsed p;
        parse(p, c.arguments);
        EXPECT_FALSE(p.result.ok) << c.error;
        EXPECT_EQ(p.result.error, c.error);
    }
}

TEST(LongOptions, PassiveRangeAddressAndListen) {
    Parsed p;
    // Repeated --listen options add up in the order given, and an IPv6 address may come with or
    // without brackets.
    parse(p, {"--pasv-ports=50000-50009", "--pasv-address=203.0.113.7", "--listen=127.0.0.1", "--listen=[::1]",
              "--listen=::"});
    ASSERT_TRUE(p.result.ok) << p.result.error;
    EXPECT_EQ(p.settings.passivePortLow, 50000);
    EXPECT_EQ(p.settings.passivePortHigh, 50009);
    EXPECT_EQ(platform::addressText(*p.settings.passiveAddress), "203.0.113.7");
    ASSERT_EQ(p.settings.listenAddresses.size(), 3u);
    EXPECT_EQ(platform::addressText(p.settings.listenAddresses[0]), "127.0.0.1");
    EXPECT_EQ(platform::addressText(p.settings.listenAddresses[1]), "::1");
    EXPECT_TRUE(p.settings.listenAddresses[2].v6);
    parse(p, {"--pasv-ports=2121-2121"});  // a range of one port
    EXPECT_TRUE(p.result.ok) << p.result.error;

    // Ports run from 1 to 65535, and a range needs two numbers with one dash between them. The
    // passive address must be IPv4, as the PASV reply has room for four address bytes. Host names
    // are refused for both address options.
    const char* refusedValues[] = {"--pasv-ports=50009-50000", "--pasv-ports=0-10", "--pasv-ports=1-65536",
                                   "--pasv-ports=5000", "--pasv-ports=-5-10", "--pasv-ports=a-b",
                                   "--pasv-ports=10-20-30", "--pasv-address=::1", "--pasv-address=host.example",
                                   "--listen=localhost", "--listen=1.2.3", "--listen="};
    for (const char* argument : refusedValues) {
        Parsed q;
        parse(q, {argument});
        EXPECT_FALSE(q.result.ok) << argument;
        const std::string name = std::string(argument).substr(0, std::string(argument).find('='));
        EXPECT_NE(q.result.error.find(name), std::string::npos) << q.result.error;
    }
    Parsed reversed;
    parse(reversed, {"--pasv-ports=50009-50000"});
    EXPECT_EQ(reversed.result.error, "option --pasv-ports: the range 50009-50000 is reversed (LOW must not exceed HIGH)");
}

TEST(LongOptions, ConfigFileLinesWithOrWithoutDashes) {
    test::TempDir dir;
    const std::string good = dir.file("good.conf");
    // Comment and blank lines are skipped, and the blanks and carriage return around classic are
    // stripped, so a file with Windows line ends works.
    test::writeBytes(good, "# velmorad settings\n\n  classic  \r\n");
    Parsed p;
    parse(p, {"--config=" + good});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_TRUE(p.settings.classicDialect);

    const std::string bad = dir.file("bad.conf");
    // The line number in the error counts comment lines too, hence 3. The message shows the name
    // with dashes added and the value left off.
    test::writeBytes(bad, "--classic\n# fine so far\nlisten-nowhere=1\n");
    parse(p, {"--config=" + bad});
    EXPECT_FALSE(p.result.ok);
    EXPECT_EQ(p.result.error, bad + ":3: unknown option --listen-nowhere");

    const std::string nested = dir.file("nested.conf");
    // The inner file is a good one, so the refusal comes from the nesting itself; it also rules
    // out files that include each other in a circle.
    test::writeBytes(nested, "config=" + good + "\n");
    parse(p, {"--config=" + nested});
    EXPECT_EQ(p.result.error, nested + ":1: a config file cannot name another");
}

TEST(LongOptions, EventHooksFromTheCommandLineAndTheConfigFile) {
    test::TempDir dir;
    const std::string config = dir.file("velmorad.conf");
    // The first equals sign ends the option name and the first colon ends the kinds; later ones,
    // as in the webhook's URL, belong to the target.
    test::writeBytes(config, "on-event=login,logout:/usr/local/bin/note --who  x\nwebhook=all:https://hooks.example/in?t=1\n"
                             "event-feed=upload,delete:/usr/local/bin/mover /srv/in\n");
    Parsed p;
    // The config file's lines take effect where --config stands. Its on-event comes after the one
    // for upload and its event-feed before the one for all, which fixes the indexes checked below.
    parse(p, {"--on-event=upload:/bin/mover", "--config=" + config, "--upload-check=/usr/bin/clamdscan --no-summary -",
              "--hash-limit=2G", "--event-queue=8", "--event-programs=2", "--event-timeout=5",
              "--upload-check-timeout=90", "--event-feed=all:/usr/bin/tee -a /var/log/ev"});
    ASSERT_TRUE(p.result.ok) << p.result.error;
    const EventSettings& events = p.settings.events;
    ASSERT_EQ(events.programs.size(), 2u);  // repeated, they add up
    EXPECT_EQ(events.programs[0].kinds, kindBit(EventKind::upload));
    EXPECT_EQ(events.programs[1].kinds, kindBit(EventKind::login) | kindBit(EventKind::logout));
    // Split at blanks, runs of blanks count once; no quoting, no shell.
    EXPECT_EQ(events.programs[1].arguments, (std::vector<std::string>{"/usr/local/bin/note", "--who", "x"}));
    // Feeds are kept apart from the programs run per event, in the order given.
    ASSERT_EQ(events.feeds.size(), 2u);
    EXPECT_EQ(events.feeds[0].kinds, kindBit(EventKind::upload) | kindBit(EventKind::remove));
    EXPECT_EQ(events.feeds[0].arguments, (std::vector<std::string>{"/usr/local/bin/mover", "/srv/in"}));
    // Shifting 1 by the number of kinds and subtracting 1 sets one bit per kind, which is what the
    // word all means; with three kinds it would be 8 - 1 = 7.
    EXPECT_EQ(events.feeds[1].kinds, (EventKinds{1} << kEventKindCount) - 1);
    EXPECT_EQ(events.feeds[1].arguments, (std::vector<std::string>{"/usr/bin/tee", "-a", "/var/log/ev"}));
    ASSERT_EQ(events.webhooks.size(), 1u);
    EXPECT_EQ(events.webhooks[0].kinds, (EventKinds{1} << kEventKindCount) - 1);
    EXPECT_EQ(events.webhooks[0].url, "https://hooks.example/in?t=1");
    EXPECT_EQ(events.uploadCheck, (std::vector<std::string>{"/usr/bin/clamdscan", "--no-summary", "-"}));
    EXPECT_EQ(events.hashLimit, 2 * kGiB);
    EXPECT_EQ(events.queueLength, 8u);
    EXPECT_EQ(events.programsAtOnce, 2u);
    EXPECT_EQ(events.timeoutSeconds, 5u);
    EXPECT_EQ(events.checkTimeoutSeconds, 90u);
    EXPECT_TRUE(events.hooked());
}

TEST(LongOptions, EventOptionRefusals) {
    // The trailing comma in "upload," leaves an empty second name, quoted as "" in the message. A
    // leading colon and a missing colon both count as no kinds given. The lone blank for
    // --upload-check splits into no words, so there is no path. 0 and 65 lie just outside their
    // ranges, G has no digits, and 99999999999T does not fit in 64 bits.
    const struct {
        const char* argument;
        const char* error;
    } cases[] = {
        {"--on-event=upload:bin/mover", "option --on-event needs a program's absolute path: --on-event=KIND:/PATH [ARG...]"},
        {"--on-event=:/bin/mover", "option --on-event needs KIND[,KIND...]:... before the target"},
        {"--on-event=upload,:/bin/mover", "option --on-event \"\" is no event (upload, download, delete, rename, mkdir, "
                                          "rmdir, login, login-failed, logout, ban or all)"},
        {"--on-event=/bin/mover", "option --on-event needs KIND[,KIND...]:... before the target"},
        {"--event-feed=upload:mover", "option --event-feed needs a program's absolute path: --event-feed=KIND:/PATH [ARG...]"},
        {"--event-feed=uploads:/bin/mover", "option --event-feed \"uploads\" is no event (upload, download, delete, rename, "
                                            "mkdir, rmdir, login, login-failed, logout, ban or all)"},
        {"--webhook=upload:file:///etc/passwd", "option --webhook needs an http:// or https:// URL: --webhook=KIND:URL"},
        {"--upload-check= ", "option --upload-check needs a program's absolute path: --upload-check=/PATH [ARG...]"},
        {"--event-queue=0", "option --event-queue needs a number of waiting runs from 1 to 100000"},
        {"--event-programs=65", "option --event-programs needs a number of programs at once from 1 to 64"},
        {"--hash-limit=99999999999T", "option --hash-limit needs a size in bytes, or with K, M, G or T: --hash-limit=4G"},
        {"--hash-limit=G", "option --hash-limit needs a size in bytes, or with K, M, G or T: --hash-limit=4G"},
    };
    for (const auto& c : cases) {
        Parsed p;
        parse(p, {c.argument});
        EXPECT_FALSE(p.result.ok) << c.argument;
        EXPECT_EQ(p.result.error, c.error);
    }
}

}  // namespace
}  // namespace velmora
