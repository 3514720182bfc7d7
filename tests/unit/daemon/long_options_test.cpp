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
