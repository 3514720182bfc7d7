#include <gtest/gtest.h>

#include "daemon/startup/long_options.h"
#include "temp_dir.h"

namespace velmora {
namespace {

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
    parse(p, {"-p2121", "-", "--", "21", "-classic"});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_FALSE(p.settings.classicDialect);
    parse(p, {"-p2121", "--classic"});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_TRUE(p.settings.classicDialect);
}

TEST(LongOptions, RefusalsNameTheOption) {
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
    test::writeBytes(good, "# velmorad settings\n\n  classic  \r\n");
    Parsed p;
    parse(p, {"--config=" + good});
    EXPECT_TRUE(p.result.ok) << p.result.error;
    EXPECT_TRUE(p.settings.classicDialect);

    const std::string bad = dir.file("bad.conf");
    test::writeBytes(bad, "--classic\n# fine so far\nlisten-nowhere=1\n");
    parse(p, {"--config=" + bad});
    EXPECT_FALSE(p.result.ok);
    EXPECT_EQ(p.result.error, bad + ":3: unknown option --listen-nowhere");

    const std::string nested = dir.file("nested.conf");
    test::writeBytes(nested, "config=" + good + "\n");
    parse(p, {"--config=" + nested});
    EXPECT_EQ(p.result.error, nested + ":1: a config file cannot name another");
}

}  // namespace
}  // namespace velmora
