// The long option table and the --config file reader.
#include "daemon/startup/long_options.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "platform/address_range.h"
#include "platform/net_address.h"
#include "platform/small_files.h"
#include "platform/tls.h"

namespace velmora {

namespace {

// Turns arguments of the form --name=value into server settings and start options. readLongOptions
// hands each one to applyOne, which splits it at the equals sign and then either reads a config
// file or has applyLongOption find the name in the table and call its setter. Lines of a config
// file take the same path, so both sources meet the same checks and refusal texts. Options act in
// the order they are read: a later one replaces or extends what an earlier one stored. The first
// refusal ends the reading, and what was stored before it stays.
enum class Takes { nothing, value };

using OptionSetter = LongOptionResult (*)(const std::string& value, ServerSettings& settings, StartOptions& options);

// One row of the option table. It holds only a view, an enum and a plain function pointer, so the
// whole table can be a compile-time constant.
struct LongOption {
    // Written without the leading dashes, which callers strip before the search.
    std::string_view name;
    // applyLongOption checks this before it calls the setter, so a setter of a Takes::nothing row
    // can ignore its value.
    Takes takes;
    OptionSetter set;
};

// Builds the failed result. Setters report success with an empty {}, so each refusal has to come
// through here with a text that names the option.
LongOptionResult refused(std::string text) { return {false, std::move(text)}; }

LongOptionResult setClassic(const std::string&, ServerSettings& settings, StartOptions&) {
    settings.classicDialect = true;
    return {};
}

// A whole decimal number from `lowest` to `highest`, or nothing.
std::optional<std::uint32_t> readCount(const std::string& value, std::uint32_t lowest, std::uint32_t highest) {
    // Ten digits at most keep std::stoull from throwing: 9999999999 fits in 64 bits. Signs, blanks
    // and an empty text are refused here too.
    if (value.empty() || value.size() > 10 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The range is tested on the 64-bit number, before it is narrowed. 4294967297 is therefore
    // refused instead of wrapping round to 1.
    const unsigned long long number = std::stoull(value);
    if (number < lowest || number > highest) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

// The refusal in setBanAfter spells this bound out, so the two have to change together.
constexpr std::uint32_t kMaxBanAfter = 1000000;
// 30 * 24 * 3600 is 2592000, the number written out in setBanTime's refusal.
constexpr std::uint32_t kMaxBanSeconds = 30 * 24 * 3600;

// Zero is a valid count here, which is why the lower bound differs from that of --ban-time.
LongOptionResult setBanAfter(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto count = readCount(value, 0, kMaxBanAfter);
    if (!count) return refused("option --ban-after needs a number of failed logins from 0 (never) to 1000000");
    settings.banAfter = *count;
    return {};
}

// The range starts at 1, so a ban of no length cannot be asked for; bans are switched off with
// --ban-after=0.
LongOptionResult setBanTime(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto seconds = readCount(value, 1, kMaxBanSeconds);
    if (!seconds) return refused("option --ban-time needs a number of seconds from 1 to 2592000 (30 days)");
    settings.banSeconds = *seconds;
    return {};
}

// Long enough that a renewal (a quarter of it) never hammers the database, short enough that
// a dead node's sessions are given back within minutes at worst.
constexpr std::uint32_t kMinSessionLease = 2;
constexpr std::uint32_t kMaxSessionLease = 600;

// Both bounds are repeated as digits in the refusal, which must follow any change to the
// constants.
LongOptionResult setSessionLease(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto seconds = readCount(value, kMinSessionLease, kMaxSessionLease);
    if (!seconds) return refused("option --session-lease needs a number of seconds from 2 to 600");
    settings.sessionLeaseSeconds = *seconds;
    return {};
}

// A rate in KiB/s: up to 100 GiB/s, far above any link.
constexpr std::uint32_t kMaxRateKib = 100 * 1024 * 1024;

// The number is stored in KiB/s as given, with no conversion to bytes. Zero passes the check and
// stands for no limit.
LongOptionResult setMaxUploadRate(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto rate = readCount(value, 0, kMaxRateKib);
    if (!rate) return refused("option --max-upload-rate needs a rate in KiB/s from 0 (no limit) to 104857600");
    settings.maxUploadRate = *rate;
    return {};
}

// Shares its bound with the upload rate, 100 * 1024 * 1024 = 104857600, but sets a field of its
// own, so either direction can be limited alone.
LongOptionResult setMaxDownloadRate(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto rate = readCount(value, 0, kMaxRateKib);
    if (!rate) return refused("option --max-download-rate needs a rate in KiB/s from 0 (no limit) to 104857600");
    settings.maxDownloadRate = *rate;
    return {};
}

constexpr std::uint32_t kMaxLoginSeconds = 24 * 3600;

// Zero is refused, so this option cannot be used to lift the time limit, only to set it between a
// second and a day.
LongOptionResult setLoginTime(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto seconds = readCount(value, 1, kMaxLoginSeconds);
    if (!seconds) return refused("option --login-time needs a number of seconds from 1 to 86400");
    settings.loginSeconds = *seconds;
    return {};
}

// Only an empty name is refused; the file itself is not touched while options are read.
LongOptionResult setPortFile(const std::string& value, ServerSettings&, StartOptions& options) {
    if (value.empty()) return refused("option --port-file needs a file: --port-file=FILE");
    options.portFile = value;
    return {};
}

// Names are compared exactly, so "V1" is refused. Any mode other than off also needs --proxy-from,
// which readLongOptions checks once it has read everything, so the two options may come in either
// order.
LongOptionResult setProxyProtocol(const std::string& value, ServerSettings& settings, StartOptions&) {
    constexpr std::pair<std::string_view, ProxyProtocol> kModes[] = {
        {"off", ProxyProtocol::off}, {"v1", ProxyProtocol::v1}, {"v2", ProxyProtocol::v2}, {"any", ProxyProtocol::any}};
    for (const auto& [name, mode] : kModes) {
        if (value == name) {
            settings.proxyProtocol = mode;
            return {};
        }
    }
    return refused("option --proxy-protocol takes off, v1, v2 or any, not \"" + value + "\"");
}

// A comma-separated list of address ranges; the whole list replaces an earlier one.
LongOptionResult setProxyFrom(const std::string& value, ServerSettings& settings, StartOptions&) {
    // The ranges are gathered aside and moved into the settings at the end, so a bad item leaves
    // the earlier list untouched.
    std::vector<platform::NetworkRange> ranges;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma - start);
        const auto range = platform::parseNetworkRange(item);
        if (!range) return refused("option --proxy-from: \"" + item + "\" is not an address or address range (CIDR)");
        ranges.push_back(*range);
        // Tested only after the item is stored, so a list without any comma still yields its one
        // range.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    settings.proxyFrom = std::move(ranges);
    return {};
}

// A port number of 1..65535 written in decimal digits only; nothing for anything else.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range is tested.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Builds the number digit by digit: "2121" goes 2, 21, 212, 2121.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Leading zeros are harmless: "00021" is port 21, while "00000" ends here as zero.
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Stores both ends together and only after both have passed, so a refusal never leaves half a
// range in the settings.
LongOptionResult setPassivePorts(const std::string& value, ServerSettings& settings, StartOptions&) {
    // The split is at the first dash. A second one lands in the upper part, where portNumber
    // refuses it as no digit.
    const std::size_t dash = value.find('-');
    const auto low = dash == std::string::npos ? std::nullopt : portNumber(std::string_view(value).substr(0, dash));
    // The test for a missing dash is needed here: npos + 1 wraps to 0, and the whole text would be
    // read as the upper port.
    const auto high = dash == std::string::npos ? std::nullopt : portNumber(std::string_view(value).substr(dash + 1));
    if (!low || !high) return refused("option --pasv-ports needs two ports of 1-65535: --pasv-ports=LOW-HIGH, not " + value);
    // Equal ends pass, giving a range of one port.
    if (*low > *high) return refused("option --pasv-ports: the range " + value + " is reversed (LOW must not exceed HIGH)");
    settings.passivePortLow = *low;
    settings.passivePortHigh = *high;
    return {};
}

// The highest port number, and so also the count of ports from 1 to 65535: a larger share could
// not be used.
constexpr std::uint32_t kMaxPassivePortsPerClient = 65535;

// At least one port is required, so this option cannot shut a client out of passive mode.
LongOptionResult setPassivePortsPerClient(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto count = readCount(value, 1, kMaxPassivePortsPerClient);
    if (!count) return refused("option --pasv-ports-per-client needs a number of ports from 1 to 65535");
    settings.passivePortsPerClient = *count;
    return {};
}

// A single address is kept, so a repeated option replaces the earlier one.
LongOptionResult setPassiveAddress(const std::string& value, ServerSettings& settings, StartOptions&) {
    // PASV's reply can only carry an IPv4 address.
    const auto address = platform::parseAddressOf(value, false);
    if (!address) return refused("option --pasv-address needs an IPv4 address such as 203.0.113.7, not " + value);
    settings.passiveAddress = *address;
    return {};
}

// Each use appends one address, unlike --proxy-from, where the whole list is replaced. Duplicates
// are not filtered out here.
LongOptionResult addListenAddress(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto address = platform::parseAddress(value);
    if (!address) return refused("option --listen needs an IPv4 or IPv6 address such as 127.0.0.1 or ::1, not " + value);
    settings.listenAddresses.push_back(*address);
    return {};
}

// Unknown names are turned away first, so the comparison below has just two outcomes.
LongOptionResult setTransferLogFormat(const std::string& value, ServerSettings& settings, StartOptions&) {
    if (value != "classic" && value != "xferlog")
        return refused("option --transfer-log-format takes classic or xferlog, not \"" + value + "\"");
    // A later "classic" sets this back to false, so the last use of the option decides.
    settings.xferlogFormat = value == "xferlog";
    return {};
}

// A path that ends in a slash names a directory, so it is refused along with the empty one.
// Nothing is opened or created here.
LongOptionResult setMetricsFile(const std::string& value, ServerSettings& settings, StartOptions&) {
    if (value.empty() || value.back() == '/') return refused("option --metrics-file needs a file name: --metrics-file=PATH");
    settings.metricsFile = value;
    return {};
}

// Every login then pays its full hash: for measuring what the cache saves.
LongOptionResult setNoLoginCache(const std::string&, ServerSettings& settings, StartOptions&) {
    settings.loginCache = false;
    return {};
}

// A program line: the absolute path and its arguments, split at blanks (no quoting: a shell
// is never involved, so nothing in it is interpreted).
std::optional<std::vector<std::string>> programArguments(const std::string& text) {
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t blank = text.find(' ', start);
        const std::size_t end = blank == std::string::npos ? text.size() : blank;
        // Several blanks in a row make empty pieces, which are dropped: "/bin/log  -v x" becomes
        // "/bin/log", "-v" and "x". Only the space splits; a tab stays inside its argument.
        if (end > start) arguments.push_back(text.substr(start, end - start));
        // After the last piece end is the length of the text, so start passes it and the loop
        // stops.
        start = end + 1;
    }
    // Empty pieces were never stored, so the first argument has a first character to look at.
    // Whether the program exists is not checked here.
    if (arguments.empty() || arguments.front().front() != '/') return std::nullopt;
    return arguments;
}

// "KIND[,KIND...]:REST": the kinds ("all" for every one) and what follows the first colon.
std::optional<std::pair<EventKinds, std::string>> kindsAndTarget(const std::string& value, std::string& error) {
    // Only the first colon divides, so colons in the target, such as the one in a URL's scheme,
    // stay part of it.
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "needs KIND[,KIND...]:... before the target";
        return std::nullopt;
    }
    EventKinds kinds = 0;
    std::size_t start = 0;
    // Traced for "upload,login:/bin/x": colon is 12, the first name runs from 0 to 6, the second
    // from 7 to 12, and start becomes 13, which ends the loop.
    while (start <= colon) {
        // The search may run into a comma of the target or find none (npos, the largest value).
        // Taking the smaller position stops the name at the colon in both cases.
        const std::size_t comma = std::min(value.find(',', start), colon);
        const std::string name = value.substr(start, comma - start);
        if (name == "all") {
            // Sets the lowest kEventKindCount bits, one for each kind. With three kinds it would
            // be (1 << 3) - 1 = 7, binary 111.
            kinds |= (EventKinds{1} << kEventKindCount) - 1;
        } else if (const auto kind = eventKindNamed(name)) {
            // Bits are merged with OR, so a kind named twice, or beside "all", changes nothing.
            kinds |= kindBit(*kind);
        } else {
            error = "\"" + name + "\" is no event (upload, download, delete, rename, mkdir, rmdir, login, "
                    "login-failed, logout, ban or all)";
            return std::nullopt;
        }
        start = comma + 1;
    }
    // The target may be empty here; the caller decides whether it is acceptable.
    return std::pair{kinds, value.substr(colon + 1)};
}

// Each use adds a program with its own set of kinds, so the option can be repeated.
LongOptionResult addEventProgram(const std::string& value, ServerSettings& settings, StartOptions&) {
    std::string error;
    const auto parts = kindsAndTarget(value, error);
    // error holds only the end of a sentence; each caller puts its own option name in front.
    if (!parts) return refused("option --on-event " + error);
    const auto arguments = programArguments(parts->second);
    if (!arguments) return refused("option --on-event needs a program's absolute path: --on-event=KIND:/PATH [ARG...]");
    settings.events.programs.push_back({parts->first, *arguments});
    return {};
}

// Takes the same text as --on-event but stores it in the separate list of feeds.
LongOptionResult addEventFeed(const std::string& value, ServerSettings& settings, StartOptions&) {
    std::string error;
    const auto parts = kindsAndTarget(value, error);
    if (!parts) return refused("option --event-feed " + error);
    const auto arguments = programArguments(parts->second);
    if (!arguments)
        return refused("option --event-feed needs a program's absolute path: --event-feed=KIND:/PATH [ARG...]");
    settings.events.feeds.push_back({parts->first, *arguments});
    return {};
}

// A target must start with one of the two schemes in lower case; rfind with position 0 tests only
// the start of the text.
LongOptionResult addWebhook(const std::string& value, ServerSettings& settings, StartOptions&) {
    std::string error;
    const auto parts = kindsAndTarget(value, error);
    if (!parts) return refused("option --webhook " + error);
    const std::string& url = parts->second;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return refused("option --webhook needs an http:// or https:// URL: --webhook=KIND:URL");
    settings.events.webhooks.push_back({parts->first, url});
    return {};
}

// Bounds the secret itself, without the line breaks that are stripped from the end of the file.
constexpr std::size_t kMaxSecretFile = 4096;

// The signing secret comes from a file, never from the command line, where every user of the
// machine could read it in the process list; it is kept in memory only and never logged.
LongOptionResult setWebhookSecretFile(const std::string& value, ServerSettings& settings, StartOptions&) {
    std::string secret;
    // The extra byte leaves room for a closing newline: a secret of 4096 bytes plus "\n" is read
    // as 4097 bytes and passes once stripped, while 4097 bytes without a line break are refused
    // below.
    if (value.empty() || !platform::readFileHead(value, kMaxSecretFile + 1, secret))
        return refused("option --webhook-secret-file: cannot read the file " + value);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    // Tested after the stripping, so a file of nothing but line breaks counts as empty.
    if (secret.empty() || secret.size() > kMaxSecretFile)
        return refused("option --webhook-secret-file: the file " + value + " must hold one secret of 1 to 4096 bytes");
    settings.events.webhookSecret = std::move(secret);
    return {};
}

// Assigns instead of appending: there is one upload check, and a repeated option replaces it
// together with its arguments.
LongOptionResult setUploadCheck(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto arguments = programArguments(value);
    if (!arguments) return refused("option --upload-check needs a program's absolute path: --upload-check=/PATH [ARG...]");
    settings.events.uploadCheck = *arguments;
    return {};
}

// This bound and the two after it may change freely, as setEventCount writes them into the refusal
// itself.
constexpr std::uint32_t kMaxEventQueue = 100000;
constexpr std::uint32_t kMaxEventPrograms = 64;
constexpr std::uint32_t kMaxEventSeconds = 3600;

// A count from 1 to `highest` into `target`, or the refusal `what` explains.
LongOptionResult setEventCount(const std::string& value, std::uint32_t highest, std::uint32_t& target,
                               const char* what) {
    const auto count = readCount(value, 1, highest);
    // Puts the sentence together from its parts, for example "option --event-queue needs a number
    // of waiting runs from 1 to 100000".
    if (!count) return refused(std::string("option ") + what + " from 1 to " + std::to_string(highest));
    // Written only after the check, so a refused value leaves the setting as it was.
    target = *count;
    return {};
}

// The text passed on starts with the option's name and ends before "from", where setEventCount
// adds the range.
LongOptionResult setEventQueue(const std::string& value, ServerSettings& settings, StartOptions&) {
    return setEventCount(value, kMaxEventQueue, settings.events.queueLength,
                         "--event-queue needs a number of waiting runs");
}

// Zero is refused, since with no program allowed at once no run could ever start.
LongOptionResult setEventPrograms(const std::string& value, ServerSettings& settings, StartOptions&) {
    return setEventCount(value, kMaxEventPrograms, settings.events.programsAtOnce,
                         "--event-programs needs a number of programs at once");
}

// The limit of 3600 seconds is shared with --upload-check-timeout, but the two times are stored
// apart.
LongOptionResult setEventTimeout(const std::string& value, ServerSettings& settings, StartOptions&) {
    return setEventCount(value, kMaxEventSeconds, settings.events.timeoutSeconds,
                         "--event-timeout needs a number of seconds");
}

LongOptionResult setUploadCheckTimeout(const std::string& value, ServerSettings& settings, StartOptions&) {
    return setEventCount(value, kMaxEventSeconds, settings.events.checkTimeoutSeconds,
                         "--upload-check-timeout needs a number of seconds");
}

// A size in bytes, or with K, M, G or T behind the number (powers of 1024).
std::optional<std::uint64_t> readSize(const std::string& value) {
    // The number beside each letter is a shift: K moves the value up by 10 bits, which multiplies
    // it by 1024.
    static constexpr std::pair<char, unsigned> kUnits[] = {{'K', 10}, {'M', 20}, {'G', 30}, {'T', 40}};
    std::string digits = value;
    unsigned shift = 0;
    for (const auto& [letter, bits] : kUnits) {
        // Lower case is accepted too: 'a' - 'A' is the distance between the two forms of a letter,
        // so "4g" reads like "4G".
        if (!digits.empty() && (digits.back() == letter || digits.back() == letter + ('a' - 'A'))) {
            digits.pop_back();
            shift = bits;
        }
    }
    // Twelve digits at most fit well within 64 bits, so std::stoull cannot throw. A lone "K" has
    // no digits left by now and is refused.
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::uint64_t number = std::stoull(digits);
    // Tests for overflow before shifting, as the shift would silently drop the top bits. With T
    // the limit is 16777215: that passes, 16777216T does not.
    if (number > (UINT64_MAX >> shift)) return std::nullopt;
    // "4G" gives 4 << 30 = 4294967296 bytes; without a letter the shift is 0 and the number stays
    // as it is.
    return number << shift;
}

// The result is kept in bytes, whatever unit was written. Zero is not refused here.
LongOptionResult setHashLimit(const std::string& value, ServerSettings& settings, StartOptions&) {
    const auto size = readSize(value);
    if (!size) return refused("option --hash-limit needs a size in bytes, or with K, M, G or T: --hash-limit=4G");
    settings.events.hashLimit = *size;
    return {};
}

// Counted in bytes, so a greeting in UTF-8 with characters of several bytes reaches the limit
// sooner.
constexpr std::size_t kMaxGreeting = 200;

LongOptionResult setGreeting(const std::string& value, ServerSettings& settings, StartOptions&) {
    // SECURITY: a control byte (a CR LF above all) would end the reply early and forge the
    // next one. Guarded by test_daemon_startup.py::test_greeting_option_replaces_the_product_line.
    const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would be refused as control bytes.
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    });
    if (value.empty() || value.size() > kMaxGreeting || !printable)
        return refused("option --greeting needs a text of 1 to 200 printable characters: --greeting=TEXT");
    settings.greeting = value;
    return {};
}

LongOptionResult setStrictStart(const std::string&, ServerSettings&, StartOptions& options) {
    options.strictStart = true;
    return {};
}

// The account is only noted here; whether it exists is not looked up while options are read.
LongOptionResult setUser(const std::string& value, ServerSettings&, StartOptions& options) {
    if (value.empty()) return refused("option --user needs an account: --user=NAME");
    options.user = value;
    return {};
}

// Works like setProxyProtocol: exact lower-case names, and the last use of the option decides.
LongOptionResult setSandbox(const std::string& value, ServerSettings&, StartOptions& options) {
    constexpr std::pair<std::string_view, platform::SandboxMode> kModes[] = {
        {"on", platform::SandboxMode::on},
        {"off", platform::SandboxMode::off},
        {"log", platform::SandboxMode::log},
        {"trap", platform::SandboxMode::trap}};
    for (const auto& [name, mode] : kModes) {
        if (value == name) {
            options.sandbox = mode;
            return {};
        }
    }
    return refused("option --sandbox takes on, off, log or trap, not \"" + value + "\"");
}

// Octal, as chmod and the shell's umask write it: 022, 0027, 7.
LongOptionResult setUmask(const std::string& value, ServerSettings&, StartOptions& options) {
    // With only octal digits and no more than four of them, std::stoul below can neither throw nor
    // stop halfway.
    if (value.empty() || value.size() > 4 || value.find_first_not_of("01234567") != std::string::npos)
        return refused("option --umask needs an octal mask such as 022 or 027, not \"" + value + "\"");
    // Base 8 whatever the leading zeros: "27" and "027" both give 2 * 8 + 7 = 23.
    const unsigned mask = static_cast<unsigned>(std::stoul(value, nullptr, 8));
    // Four digits can still exceed the nine permission bits: "0022" passes, "1022" is refused
    // here.
    if (mask > 0777) return refused("option --umask takes a mask of 000 to 777, not \"" + value + "\"");
    options.fileModeMask = mask;
    return {};
}

// --config is handled by readLongOptions itself; the entry makes the name known.
LongOptionResult setNothing(const std::string&, ServerSettings&, StartOptions&) { return {}; }

LongOptionResult setTlsMode(const std::string& value, ServerSettings& settings, StartOptions&) {
    if (value == "off") settings.tls.mode = TlsMode::off;
    else if (value == "optional") settings.tls.mode = TlsMode::optional;
    else if (value == "required") settings.tls.mode = TlsMode::required;
    else return refused("option --tls takes off, optional or required, not \"" + value + "\"");
    // Reached only for a known mode, and set for "off" as well, so that a mode that was asked for
    // can be told from the default.
    settings.tls.modeGiven = true;
    return {};
}

// Refuses only the empty name; the certificate is not opened or matched with the key at this
// point.
LongOptionResult setTlsCertificate(const std::string& value, ServerSettings& settings, StartOptions&) {
    if (value.empty()) return refused("option --tls-cert needs a file: --tls-cert=FILE");
    settings.tls.certificatePath = value;
    return {};
}

LongOptionResult setTlsKey(const std::string& value, ServerSettings& settings, StartOptions&) {
    if (value.empty()) return refused("option --tls-key needs a file: --tls-key=FILE");
    settings.tls.keyPath = value;
    return {};
}

// The list is tried out while options are read, so a misspelt one is refused with its text shown
// instead of surfacing later.
LongOptionResult setTlsCiphers(const std::string& value, ServerSettings& settings, StartOptions&) {
    if (!platform::tlsCipherListValid(value))
        return refused("option --tls-ciphers names no cipher OpenSSL can use: \"" + value + "\"");
    settings.tls.ciphers = value;
    return {};
}

LongOptionResult setTlsImplicitPort(const std::string& value, ServerSettings& settings, StartOptions&) {
    // Has to come before the conversion, because std::stoul throws on text without digits. Five
    // digits also keep the number small.
    const bool digits = !value.empty() && value.size() <= 5 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    // Bad text becomes 0, which is out of range anyway, so a single refusal covers both cases.
    const unsigned long port = digits ? std::stoul(value) : 0;
    if (port < 1 || port > 65535) return refused("option --tls-implicit-port takes a port from 1 to 65535, not \"" + value + "\"");
    settings.tls.implicitPort = static_cast<std::uint16_t>(port);
    return {};
}

// Can only switch reuse off; no row of the table switches it on again.
LongOptionResult setTlsNoSessionReuse(const std::string&, ServerSettings& settings, StartOptions&) {
    settings.tls.sessionReuse = false;
    return {};
}

// Each option is one row. A row's setter checks its value and answers with a refusal that
// names the option, so a typo in a unit file stops the start instead of being ignored.
constexpr std::array kLongOptions = {
    LongOption{"ban-after", Takes::value, setBanAfter},
    LongOption{"ban-time", Takes::value, setBanTime},
    LongOption{"classic", Takes::nothing, setClassic},
    LongOption{"config", Takes::value, setNothing},
    LongOption{"greeting", Takes::value, setGreeting},
    LongOption{"strict-start", Takes::nothing, setStrictStart},
    LongOption{"tls", Takes::value, setTlsMode},
    LongOption{"tls-cert", Takes::value, setTlsCertificate},
    LongOption{"tls-key", Takes::value, setTlsKey},
    LongOption{"tls-ciphers", Takes::value, setTlsCiphers},
    LongOption{"tls-implicit-port", Takes::value, setTlsImplicitPort},
    LongOption{"tls-no-session-reuse", Takes::nothing, setTlsNoSessionReuse},
    LongOption{"proxy-protocol", Takes::value, setProxyProtocol},
    LongOption{"proxy-from", Takes::value, setProxyFrom},
    LongOption{"listen", Takes::value, addListenAddress},
    LongOption{"login-time", Takes::value, setLoginTime},
    LongOption{"max-download-rate", Takes::value, setMaxDownloadRate},
    LongOption{"max-upload-rate", Takes::value, setMaxUploadRate},
    LongOption{"pasv-address", Takes::value, setPassiveAddress},
    LongOption{"pasv-ports", Takes::value, setPassivePorts},
    LongOption{"pasv-ports-per-client", Takes::value, setPassivePortsPerClient},
    LongOption{"transfer-log-format", Takes::value, setTransferLogFormat},
    LongOption{"metrics-file", Takes::value, setMetricsFile},
    LongOption{"port-file", Takes::value, setPortFile},
    LongOption{"no-login-cache", Takes::nothing, setNoLoginCache},
    LongOption{"on-event", Takes::value, addEventProgram},
    LongOption{"event-feed", Takes::value, addEventFeed},
    LongOption{"webhook", Takes::value, addWebhook},
    LongOption{"webhook-secret-file", Takes::value, setWebhookSecretFile},
    LongOption{"upload-check", Takes::value, setUploadCheck},
    LongOption{"upload-check-timeout", Takes::value, setUploadCheckTimeout},
    LongOption{"event-queue", Takes::value, setEventQueue},
    LongOption{"event-programs", Takes::value, setEventPrograms},
    LongOption{"event-timeout", Takes::value, setEventTimeout},
    LongOption{"hash-limit", Takes::value, setHashLimit},
    LongOption{"user", Takes::value, setUser},
    LongOption{"sandbox", Takes::value, setSandbox},
    LongOption{"session-lease", Takes::value, setSessionLease},
    LongOption{"umask", Takes::value, setUmask},
};

// Looks for the exact name, so abbreviations such as "tls-c" are not found. The result points into
// the constant table and stays valid; it is null for an unknown name.
const LongOption* findLongOption(std::string_view name) {
    const auto found = std::find_if(kLongOptions.begin(), kLongOptions.end(),
                                    [name](const LongOption& option) { return option.name == name; });
    return found == kLongOptions.end() ? nullptr : &*found;
}

// An option cut in two. The name is a view into the text that was split and must not outlive it,
// while the value is a copy.
struct SplitOption {
    std::string_view name;
    // Tells "--tls" from "--tls=": both have an empty value, but only the second was given one.
    bool hasValue = false;
    std::string value;
};

// Cuts at the first equals sign, so later ones belong to the value: "greeting=a=b" gives the name
// "greeting" and the value "a=b".
SplitOption splitOption(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return {text, false, {}};
    return {text.substr(0, equals), true, std::string(text.substr(equals + 1))};
}

// The carriage return is in the set so that files with CR LF line ends read like others. The
// result is a view into the given text.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    // A text of blanks alone has to leave here, as the arithmetic below needs two real positions.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    // Both ends count, hence the + 1: in "  tls=off " the first is 2 and the last 8, which makes 7
    // characters.
    return text.substr(first, last - first + 1);
}

// Declared ahead because applyOne and readConfigFile call each other.
LongOptionResult readConfigFile(const std::string& path, ServerSettings& settings, StartOptions& options);

// Takes the text without its dashes. A config file is read at the very point where it is named, so
// options after it on the command line override what the file set.
LongOptionResult applyOne(std::string_view text, ServerSettings& settings, StartOptions& options) {
    const SplitOption option = splitOption(text);
    if (option.name == "config") {
        if (!option.hasValue || option.value.empty()) return refused("option --config needs a file: --config=FILE");
        return readConfigFile(option.value, settings, options);
    }
    return applyLongOption(option.name, option.hasValue, option.value, settings, options);
}

LongOptionResult readConfigFile(const std::string& path, ServerSettings& settings, StartOptions& options) {
    std::string content;
    // Asks for one byte more than allowed, so that the next check can tell a file that is too
    // large from one that just fits.
    if (!platform::readFileHead(path, kMaxConfigFile + 1, content)) return refused("cannot read the config file " + path);
    if (content.size() > kMaxConfigFile) return refused("the config file " + path + " is larger than 64 KiB");
    std::size_t start = 0;
    // The count goes up in the loop header, which continue also passes through, so blank lines and
    // comments are counted and the number in a refusal matches the file.
    for (std::size_t number = 1; start < content.size(); ++number) {
        std::size_t end = content.find('\n', start);
        // The last line needs no newline; its end is the end of the file.
        if (end == std::string::npos) end = content.size();
        std::string_view line = trimmed(std::string_view(content).substr(start, end - start));
        // Has to move on before the continue below, or a blank line would be read forever.
        start = end + 1;
        // A # starts a comment only as the first character after the blanks. Later in a line it is
        // part of the value.
        if (line.empty() || line.front() == '#') continue;
        // The dashes are optional in a file: "--tls=off" and "tls=off" mean the same.
        if (line.substr(0, 2) == "--") line.remove_prefix(2);
        // Keeps the calls between applyOne and this function to one level, so files cannot name
        // each other in a circle.
        if (splitOption(line).name == "config") return refused(path + ":" + std::to_string(number) + ": a config file cannot name another");
        // Blanks around the equals sign are not removed: "tls = off" looks for the name "tls " and
        // is refused as unknown.
        LongOptionResult result = applyOne(line, settings, options);
        if (!result.ok) return refused(path + ":" + std::to_string(number) + ": " + result.error);
    }
    return {};
}

}  // namespace

// Checks the form of an option, then leaves the value to the row's setter. Called directly with
// "config" it reads no file, since that row's setter does nothing.
LongOptionResult applyLongOption(std::string_view name, bool hasValue, const std::string& value,
                                 ServerSettings& settings, StartOptions& options) {
    const LongOption* option = findLongOption(name);
    const std::string shown = "--" + std::string(name);
    // Must come before the row is used, as the pointer is null for an unknown name.
    if (!option) return refused("unknown option " + shown);
    // An empty value, as in "--user=", counts as given and gets through; refusing it is up to the
    // setter.
    if (option->takes == Takes::value && !hasValue) return refused("option " + shown + " needs a value: " + shown + "=...");
    if (option->takes == Takes::nothing && hasValue) return refused("option " + shown + " takes no value");
    return option->set(value, settings, options);
}

LongOptionResult readLongOptions(const std::vector<std::string>& arguments, ServerSettings& settings,
                                 StartOptions& options) {
    for (const std::string& argument : arguments) {
        // Short options, plain words and a bare "--" are passed over without a refusal. The length
        // is tested first, so at least one character follows the dashes.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) continue;
        LongOptionResult result = applyOne(std::string_view(argument).substr(2), settings, options);
        if (!result.ok) return result;
    }
    // Without trusted sources every connection would be closed unheard: a start like that
    // is a mistake in the configuration, not a way to serve.
    if (settings.proxyProtocol != ProxyProtocol::off && settings.proxyFrom.empty())
        return refused("option --proxy-protocol needs the trusted balancers: --proxy-from=CIDR[,CIDR...]");
    return {};
}

// Gives the names in table order and without dashes. They are views of string literals, so they
// stay valid after the vector is gone.
std::vector<std::string_view> longOptionNames() {
    std::vector<std::string_view> names;
    for (const LongOption& option : kLongOptions) names.push_back(option.name);
    return names;
}

}  // namespace velmora
