#include "daemon/commands/site_commands.h"

#include "daemon/session/number_text.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"

namespace velmora {

namespace {

constexpr std::size_t kSubCommand = 5;   // behind "SITE "
constexpr std::size_t kIdleArgument = 9; // behind "SITE IDLE "

bool subCommandIs(const std::string& line, std::string_view word) {
    return line.compare(kSubCommand, word.size(), word) == 0 && line.size() >= kSubCommand + word.size();
}

}  // namespace

void siteCommand(Connection& connection, std::string& line) {
    if (line.size() <= 4 || line[4] != ' ') {
        replyInvalidSyntax(connection, "SITE");
        return;
    }
    upcaseWord(line.data() + kSubCommand, line.size() - kSubCommand);
    if (subCommandIs(line, "IDLE"))
        siteIdle(connection, line);
    else if (subCommandIs(line, "HELP"))
        siteHelp(connection);
    else if (subCommandIs(line, "INDEX"))
        sendReply(connection, 502, "Command not implemented.");
    else
        replyUnknownCommand(connection, line);
}

void siteIdle(Connection& connection, std::string& line) {
    const std::uint32_t maxIdle = serverSettings().maxIdleSeconds;
    const std::uint32_t seconds = parseUnsigned32(textFrom(line, kIdleArgument), 0);
    if (seconds == 0) {
        sendReply(connection, 200, "Current IDLE time set to " + std::to_string(connection.idleTimeoutMs / 1000) +
                                       " seconds; max " + std::to_string(maxIdle));
    } else if (seconds > maxIdle) {
        sendReply(connection, 501, "Maximum IDLE must be less than " + std::to_string(maxIdle) + " seconds");
    } else {
        // A maximum above 4294967 seconds would overflow the 32-bit milliseconds: the longest
        // wait that fits is taken instead.
        const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
        connection.idleTimeoutMs = ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
        sendReply(connection, 200, "Maximum IDLE time set to " + std::to_string(seconds) + " seconds");
    }
}

void siteHelp(Connection& connection) {
    sendReplyLines(connection, 214, "The following SITE commands are recognised (* =>'s unimplemented).");
    sendReplyLines(connection, 0, "   HELP    IDLE    INDEX*");
    replyCommandOk(connection, 214, "HELP");
}

}  // namespace velmora
