// HELP lists the command table, so it lives beside it.
#include "daemon/control/help_command.h"

#include "daemon/control/command_table.h"
#include "daemon/session/replies.h"

namespace velmora {

namespace {

constexpr std::size_t kHelpColumns = 8;
constexpr std::size_t kHelpEntryWidth = 8;

}  // namespace

std::string helpRow(std::size_t row) {
    std::string text;
    for (std::size_t column = 0; column < kHelpColumns; ++column) {
        const CommandEntry& entry = commandTable[row * kHelpColumns + column];
        std::string cell = "   " + std::string(entry.word.substr(0, entry.word.find(' ')));
        cell += entry.implemented ? ' ' : '*';
        cell.resize(kHelpEntryWidth, ' ');
        text += cell;
    }
    return text + ' ';
}

void helpCommand(Connection& connection, std::string&) {
    sendReplyLines(connection, 214, "The following commands are recognised (* =>'s unimplemented).");
    for (std::size_t row = 0; row < kCommandCount / kHelpColumns; ++row) sendReplyLines(connection, 0, helpRow(row));
    replyCommandOk(connection, 214, "HELP");
}

}  // namespace velmora
