#include "daemon/control/dispatcher.h"

#include <algorithm>

#include "daemon/control/command_table.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"

namespace velmora {

namespace {

template <std::size_t N>
const CommandEntry* findIn(const std::array<CommandEntry, N>& table, std::string_view word) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [word](const CommandEntry& entry) { return entry.word == word; });
    return found == table.end() ? nullptr : &*found;
}

}  // namespace

const CommandEntry* findCommand(std::string_view word) {
    if (const CommandEntry* entry = findIn(commandTable, word)) return entry;
    return serverSettings().classicDialect ? nullptr : findIn(securityCommandTable, word);
}

int dispatchCommand(Connection& connection, std::string& line) {
    int result = 1;
    // A three-letter command without argument fills the four-byte word with a blank.
    if (line.size() == 3) line += ' ';
    upcaseWord(line);
    const std::string word = line.substr(0, 4);
    const CommandEntry* entry = word.size() == 4 ? findCommand(word) : nullptr;
    connection.logLevel = entry ? entry->level : kUnknownCommandLevel;
    logCommand(connection, line);
    if (!entry)
        replyUnknownCommand(connection, line);
    else if (entry->sessionHandler)
        result = entry->sessionHandler(connection, line);
    else
        entry->handler(connection, line);
    connection.lastCommand = word;
    return result;
}

}  // namespace velmora
