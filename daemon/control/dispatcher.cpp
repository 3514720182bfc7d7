// The dispatcher: one command line in, logged, checked for a login where its word needs one, handled.
#include "daemon/control/dispatcher.h"

#include "daemon/control/command_table.h"
#include "daemon/session/live_sessions.h"
#include "daemon/session/replies.h"
#include "daemon/session/tls_owners.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"

namespace velmora {

namespace {

// A restart offset (REST) is for the transfer command right behind it; only the commands
// that set up its data connection may come between.
bool keepsRestartOffset(std::string_view word) {
    return word == "REST" || word == "PASV" || word == "EPSV" || word == "PORT" || word == "EPRT";
}

}  // namespace

int dispatchCommand(Connection& connection, std::string& line) {
    int result = 1;
    // A three-letter command without argument fills the four-byte word with a blank.
    if (line.size() == 3) line += ' ';
    upcaseWord(line);
    const std::string word = line.substr(0, 4);
    const CommandEntry* entry = word.size() == 4 ? findDialectCommand(word, serverSettings().classicDialect) : nullptr;
    connection.logLevel = entry ? entry->level : kUnknownCommandLevel;
    noteCommand(connection, word);
    logCommand(connection, line);
    if (!entry)
        replyUnknownCommand(connection, line);
    // SECURITY: the one login check: no handler of a word (or line) the command table marks
    // as needing a login runs before the client has logged in. Guarded by
    // test_daemon_commands.py::test_every_word_before_login.
    else if (!connection.loggedIn && needsLogin(*entry, line))
        sendReply(connection, 530, "Login with USER first.");
    else if (entry->sessionHandler)
        result = entry->sessionHandler(connection, line);
    else
        entry->handler(connection, line);
    // A login or logout changes who may resume this connection's TLS sessions.
    if (connection.controlTls) noteTlsOwner(connection);
    if (!keepsRestartOffset(word)) connection.restartOffset = 0;
    connection.lastCommand = word;
    noteCommand(connection, word);  // the login it made, its end as the start of the idle time
    return result;
}

}  // namespace velmora
