// SITE and its sub-commands HELP and IDLE.
#include "daemon/commands/site_commands.h"

#include "daemon/session/command_argument.h"
#include "daemon/session/number_text.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"

namespace velmora {

namespace {

// A prefix test, so that "IDLE 600" matches "IDLE" with its argument still attached. A shorter
// text such as "ID" does not match: compare() also takes the length into account.
bool subCommandIs(const std::string& subCommand, std::string_view word) {
    return subCommand.compare(0, word.size(), word) == 0;
}

}  // namespace

void siteCommand(Connection& connection, std::string& line) {
    // Empty when no blank follows the word, which is how a bare SITE is told apart from one with a
    // sub-command.
    std::optional<std::string> subCommand = commandArgument(line).separated();
    if (!subCommand) {
        replyInvalidSyntax(connection, "SITE");
        return;
    }
    // Must precede the comparisons below, which are case-sensitive.
    upcaseWord(*subCommand);
    if (subCommandIs(*subCommand, "IDLE"))
        siteIdle(connection, *subCommand);
    else if (subCommandIs(*subCommand, "HELP"))
        siteHelp(connection);
    else if (subCommandIs(*subCommand, "INDEX"))
        sendReply(connection, 502, "Command not implemented.");
    else
        replyUnknownCommand(connection, "SITE " + *subCommand);
}

void siteIdle(Connection& connection, const std::string& subCommand) {
    const std::uint32_t maxIdle = serverSettings().maxIdleSeconds;
    // The sub-command is parsed like a command line of its own, with IDLE as the word.
    const std::uint32_t seconds = parseUnsigned32(commandArgument(subCommand).afterWord, 0);
    // A result of 0 is a query: it reports the current value and changes nothing, so IDLE 0 cannot
    // switch the timeout off.
    if (seconds == 0) {
        sendReply(connection, 200, "Current IDLE time set to " + std::to_string(connection.idleTimeoutMs / 1000) +
                                       " seconds; max " + std::to_string(maxIdle));
    } else if (seconds > maxIdle) {
        // Refused before anything is stored, so the old timeout stays in force.
        sendReply(connection, 501, "Maximum IDLE must be less than " + std::to_string(maxIdle) + " seconds");
    } else {
        // A maximum above 4294967 seconds would overflow the 32-bit milliseconds: the longest
        // wait that fits is taken instead.
        const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
        // 4294967 seconds give 4294967000 ms, which fits; 4294968 seconds give 4294968000, above
        // 4294967295, and are capped. The product is formed in 64 bits so that this comparison
        // sees the true value.
        connection.idleTimeoutMs = ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
        sendReply(connection, 200, "Maximum IDLE time set to " + std::to_string(seconds) + " seconds");
    }
}

void siteHelp(Connection& connection) {
    sendReplyLines(connection, 214, "The following SITE commands are recognised (* =>'s unimplemented).");
    // The star on INDEX agrees with siteCommand, which knows the word but answers it with 502.
    sendReplyLines(connection, 0, "   HELP    IDLE    INDEX*");
    replyCommandOk(connection, 214, "HELP");
}

}  // namespace velmora
