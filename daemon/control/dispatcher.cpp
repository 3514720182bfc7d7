// The dispatcher: one command line in, logged, checked for a login where its word needs one, handled.
#include "daemon/control/dispatcher.h"

#include "daemon/control/command_table.h"
#include "daemon/session/replies.h"
#include "daemon/users/letter_case.h"

namespace velmora {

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
    // SECURITY: the one login check: no handler of a word marked Login::needed runs before
    // the client has logged in.
    else if (entry->login.login == Login::needed && !connection.loggedIn)
        sendReply(connection, 530, "Login with USER first.");
    else if (entry->sessionHandler)
        result = entry->sessionHandler(connection, line);
    else
        entry->handler(connection, line);
    connection.lastCommand = word;
    return result;
}

}  // namespace velmora
