// velmorad's classic command line: "-" and a letter with its value behind it.
#include "daemon/startup/command_line.h"

#include "daemon/session/number_text.h"

namespace velmora {

namespace {

constexpr std::uint32_t kMaxLogLevel = 3;
constexpr std::size_t kReplyFlag = 3;  // "-c2r": the fourth character of the argument

void applyLogLevel(const std::string& argument, ServerSettings& settings) {
    // For "-c2r" the text parsed is "2r": the number ends at the "r", which is no multiplier, so
    // the level is 2.
    const std::uint32_t level = parseNumber(argument.substr(2));
    settings.commandLogLevel = level > kMaxLogLevel ? kMaxLogLevel : level;
    if (argument.size() > kReplyFlag && argument[kReplyFlag] == 'r') settings.logReplies = true;
}

void applyOption(const std::string& argument, ServerSettings& settings, StartOptions& options) {
    // The caller has checked for two characters, so this cannot throw; a bare "-n" gives an empty
    // value, which parses as 0.
    const std::string value = argument.substr(2);
    switch (argument[1]) {
        case 'b': settings.beepCount = parseNumber(value); break;
        case 'c': applyLogLevel(argument, settings); break;
        case 'C': options.commandLogPath = value; break;
        case 'd': settings.greetingFile = value; break;
        case 'f': settings.transferLogEnabled = true; break;
        case 'F': options.transferLogPath = value; break;
        case 'I': settings.iniPath = value; break;
        case 'k': settings.minFreeBytes = parseNumber(value); break;
        case 'l': settings.maxLoginFailures = parseNumber(value); break;
        case 'm':
            // The quotes are part of the stored name; soundFilePath takes them off again.
            settings.soundFile = "\"" + value + "\"";
            options.loadSound = true;
            break;
        case 'n': settings.maxUsers = parseNumber(value); break;
        case 'o': options.objectWindow = true; break;
        case 'p': options.listenPort = static_cast<std::uint16_t>(parseNumber(value)); break;
        case 'q': options.quitRequest = true; break;
        case 'R': options.serialReset = true; break;
        case 't': settings.idleSeconds = parseNumber(value); break;
        case 'T': settings.maxIdleSeconds = parseNumber(value); break;
        case 'u': settings.userLogEnabled = true; break;
        case 'U': options.userLogPath = value; break;
        default: break;  // unknown letters are ignored without a message
    }
}

}  // namespace

std::uint32_t parseNumber(const std::string& text) {
    std::size_t end = 0;
    // Base 0 lets the prefix choose the base: "010" is 8 and "0x10" is 16. `end` receives the
    // index just behind the digits.
    const auto value = static_cast<std::uint32_t>(parseUnsigned(text, 0, UINT32_MAX, end));
    // With no digits strtoul's end is the start of the text, so a leading "k" is looked at
    // too; it multiplies 0.
    const char suffix = end < text.size() ? text[end] : '\0';
    // "4k" gives 4 << 10 = 4096. The shift stays in 32 bits, so "4096m" wraps to 0.
    if (suffix == 'k') return value << 10;
    if (suffix == 'm') return value << 20;
    return value;
}

void readCommandLine(const std::vector<std::string>& arguments, ServerSettings& settings, StartOptions& options) {
    // Later assignments overwrite earlier ones, so walking backwards lets the leftmost win: with
    // "-t60 -t90", 90 is stored first and then replaced by 60.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        const std::string& argument = *it;
        // The length check is what makes argument[1] and substr(2) valid in applyOption. A lone
        // "-" matches neither branch and is skipped, while a "--name" option reaches the switch as
        // '-' and is ignored there.
        if (argument.size() >= 2 && argument[0] == '-')
            applyOption(argument, settings, options);
        else if (!argument.empty() && argument[0] >= '0' && argument[0] <= '9')
            options.handedSocket = static_cast<int>(parseNumber(argument));
    }
}

}  // namespace velmora
