// The command table as data. Handlers that live in other modules come in through the
// aliases below, one line each:
//   daemon/commands/login.h            USER, PASS (return 1 keep, 0 close)
//   daemon/commands/directory_commands.h  CWD, MKD, RMD
//   daemon/commands/file_commands.h    DELE, RNFR, RNTO, SIZE, MDTM
//   daemon/transfer/listing.h          LIST, NLST through listDirectory (see listCommand)
//   daemon/transfer/data_connection.h  PORT, PASV
//   daemon/transfer/file_transfer.h    RETR, STOR, STOU, APPE
//   daemon/commands/modern_commands.h  ABOR, FEAT, OPTS, REST, STAT (modern dialect)
//   daemon/commands/checksum_commands.h  HASH, XCRC, XMD5, XSHA1/256/512 (modern dialect)
//   daemon/commands/security_commands.h  AUTH, CCC, PBSZ, PROT (modern dialect, FTP over TLS)
// CDUP, XCUP, XCWD, XMKD and XRMD forward to the CWD, MKD and RMD aliases, so they follow.
#include "daemon/control/command_table.h"

#include <algorithm>

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/commands/simple_commands.h"
#include "daemon/control/help_command.h"
#include "daemon/commands/site_commands.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/listing.h"
#include "daemon/commands/directory_commands.h"
#include "daemon/commands/file_commands.h"
#include "daemon/commands/checksum_commands.h"
#include "daemon/commands/login.h"
#include "daemon/commands/modern_commands.h"
#include "daemon/commands/security_commands.h"

namespace velmora {

namespace {

// A SessionHandler returns int and can end the connection; a CommandHandler returns void. Since
// each alias has a declared type, a handler whose signature changes fails to compile here, not
// somewhere in the tables.
constexpr SessionHandler userHandler = userCommand;         // daemon/commands/login.h
constexpr SessionHandler passHandler = passCommand;         // daemon/commands/login.h
// Besides its own row, this alias is called by cdupCommand and xcwdCommand, so pointing it at
// another function changes CDUP, XCUP and XCWD too.
constexpr CommandHandler cwdHandler = cwdCommand;           // daemon/commands/directory_commands.h
constexpr CommandHandler mkdHandler = mkdCommand;
constexpr CommandHandler rmdHandler = rmdCommand;
constexpr CommandHandler deleHandler = deleCommand;         // daemon/commands/file_commands.h
constexpr CommandHandler rnfrHandler = rnfrCommand;
constexpr CommandHandler rntoHandler = rntoCommand;
constexpr CommandHandler sizeHandler = sizeCommand;
constexpr CommandHandler mdtmHandler = mdtmCommand;
// The classic table uses this alias and the PASV one directly; the modern table reaches them
// through wrappers that first check for EPSV ALL.
constexpr CommandHandler portHandler = portCommand;
constexpr CommandHandler pasvHandler = passiveCommand;
constexpr CommandHandler retrHandler = retrieveFile;
constexpr CommandHandler storHandler = storeFile;
constexpr CommandHandler stouHandler = storeNewFile;
constexpr CommandHandler appeHandler = appendFile;

// LIST and NLST hand everything behind the word, its blank included, to listDirectory.
void listCommand(Connection& connection, std::string& line) {
    // LIST and NLST share the same listing code and differ just in the line writer passed last.
    // `afterWord` is used, not the separated text, so listDirectory itself sees whether a blank
    // followed the word.
    listDirectory(connection, commandArgument(line).afterWord, writeLongLine);
}

void nlstCommand(Connection& connection, std::string& line) {
    listDirectory(connection, commandArgument(line).afterWord, writeShortLine);
}

void cdupCommand(Connection& connection, std::string&) {
    // The handler expects a whole command line, word included, so one is composed here. It has to
    // be a named variable because the parameter is a non-const reference, which cannot bind to a
    // temporary.
    std::string parent = "CWD ..";
    cwdHandler(connection, parent);
}

// XCWD, XMKD and XRMD read like CWD, MKD and RMD: the word without its X, then the rest.
std::string withoutX(const std::string& line) { return line.substr(1, kWordLength - 1) + commandArgument(line).afterWord; }

void xcwdCommand(Connection& connection, std::string& line) {
    // "XCWD /pub" becomes "CWD" plus " /pub", that is "CWD /pub". The result is a new string, so
    // the client's line stays as received.
    std::string rest = withoutX(line);
    cwdHandler(connection, rest);
}

void xmkdCommand(Connection& connection, std::string& line) {
    // The rebuilt line goes to the same handler as MKD, so both spellings follow the same path
    // rules and replies.
    std::string rest = withoutX(line);
    mkdHandler(connection, rest);
}

void xrmdCommand(Connection& connection, std::string& line) {
    std::string rest = withoutX(line);
    rmdHandler(connection, rest);
}

// RFC 2428: after EPSV ALL the client has promised to use EPSV only.
bool refusedAfterExtendedPassiveOnly(Connection& connection, std::string_view word) {
    // The flag is a promise for the session; a successful AUTH clears it when it starts the
    // session afresh. When this returns true the 503 has already been sent, so a caller must not
    // reply again.
    if (!connection.extendedPassiveOnly) return false;
    sendReply(connection, 503, std::string(word) + " not allowed after EPSV ALL.");
    return true;
}

void modernPortCommand(Connection& connection, std::string& line) {
    // The check runs before the handler, so a refused PORT cannot alter the connection's data
    // address.
    if (!refusedAfterExtendedPassiveOnly(connection, "PORT")) portHandler(connection, line);
}

void modernPasvCommand(Connection& connection, std::string& line) {
    // PASV is refused as well, since the promise covers EPSV alone. EPSV itself needs no such
    // wrapper and goes straight to its handler in the table.
    if (!refusedAfterExtendedPassiveOnly(connection, "PASV")) pasvHandler(connection, line);
}

void eprtCommand(Connection& connection, std::string& line) {
    // EPRT exists in the modern table alone, so it calls its handler directly instead of through
    // an alias.
    if (!refusedAfterExtendedPassiveOnly(connection, "EPRT")) extendedPortCommand(connection, line);
}

// STAT alone is the server's status; with a path, the long listing of that path.
void statCommand(Connection& connection, std::string& line) {
    const CommandArgument argument = commandArgument(line);
    // needsLogin applies the same namesSomething test to the row's `neededForArgument`. The two
    // must stay in agreement: if this one saw a path where the other did not, a listing would run
    // without a login.
    if (namesSomething(argument))
        statusListing(connection, argument.afterWord);
    else
        serverStatusCommand(connection, line);
}

}  // namespace

// Each row gives the word, the login rule, a flag, the log level and two handler slots, exactly
// one of which is filled: the void handler or the one whose int can close the connection. Words
// are four characters, so CCC carries a trailing blank. ABOR, HELP, MDTM, PASV, PORT, REST and
// STAT also stand in commandTable and are replaced by these rows outside the classic dialect. A
// further row does not compile until kModernCount is raised.
const std::array<CommandEntry, kModernCount> modernCommands = {{
    {"ABOR", Login::notNeeded, true, 1, abortCommand, nullptr},
    {"AUTH", Login::notNeeded, true, 1, nullptr, authCommand},
    {"AVBL", Login::needed, true, 2, availableCommand, nullptr},
    {"CCC ", Login::notNeeded, true, 2, cccCommand, nullptr},
    {"EPRT", Login::needed, true, 3, eprtCommand, nullptr},
    {"EPSV", Login::needed, true, 3, extendedPassiveCommand, nullptr},
    {"FEAT", Login::notNeeded, true, 3, featCommand, nullptr},
    {"HASH", Login::needed, true, 2, hashCommand, nullptr},
    {"HELP", Login::notNeeded, true, 3, modernHelpCommand, nullptr},
    {"MDTM", Login::needed, true, 2, mdtmUtcCommand, nullptr},
    {"MFMT", Login::needed, true, 2, mfmtCommand, nullptr},
    {"MLSD", Login::needed, true, 2, mlsdCommand, nullptr},
    {"MLST", Login::needed, true, 2, mlstCommand, nullptr},
    {"OPTS", Login::notNeeded, true, 3, optsCommand, nullptr},
    {"PASV", Login::needed, true, 3, modernPasvCommand, nullptr},
    {"PBSZ", Login::notNeeded, true, 2, pbszCommand, nullptr},
    {"PORT", Login::notNeeded, true, 3, modernPortCommand, nullptr},
    {"PROT", Login::notNeeded, true, 2, protCommand, nullptr},
    {"REST", Login::needed, true, 1, restCommand, nullptr},
    {"STAT", Login::neededForArgument, true, 1, statCommand, nullptr},
    {"XCRC", Login::needed, true, 2, xcrcCommand, nullptr},
    {"XMD5", Login::needed, true, 2, xmd5Command, nullptr},
    {"XSHA", Login::needed, true, 2, xshaCommand, nullptr},
}};

// The full classic table, and the fallback for words the modern one lacks. Synonyms share a
// handler: CDUP with XCUP, PWD with XPWD. Words that are known but unsupported have rows of their
// own, so they get the 502 of notImplementedCommand instead of being treated as unknown. USER,
// PASS and QUIT fill the last slot because they may close the connection. The lookup below
// compares row by row and does not depend on the alphabetical order.
const std::array<CommandEntry, kCommandCount> commandTable = {{
    {"ABOR", Login::notNeeded, false, 1, notImplementedCommand, nullptr},
    {"ACCT", Login::notNeeded, false, 3, acctCommand, nullptr},
    {"ALLO", Login::notNeeded, true, 2, alloCommand, nullptr},
    {"APPE", Login::needed, true, 1, appeHandler, nullptr},
    {"CDUP", Login::needed, true, 1, cdupCommand, nullptr},
    {"CWD ", Login::needed, true, 1, cwdHandler, nullptr},
    {"DELE", Login::needed, true, 2, deleHandler, nullptr},
    {"HELP", Login::notNeeded, true, 3, helpCommand, nullptr},
    {"LIST", Login::needed, true, 2, listCommand, nullptr},
    {"MACB", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MAIL", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MDTM", Login::needed, true, 2, mdtmHandler, nullptr},
    {"MKD ", Login::needed, true, 2, mkdHandler, nullptr},
    {"MLFL", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MODE", Login::notNeeded, true, 2, modeCommand, nullptr},
    {"MRCP", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MRSQ", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MSAM", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MSND", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"MSOM", Login::notNeeded, false, 3, notImplementedCommand, nullptr},
    {"NLST", Login::needed, true, 2, nlstCommand, nullptr},
    {"NOOP", Login::notNeeded, true, 2, noopCommand, nullptr},
    {"PASS", Login::notNeeded, true, kPassLogLevel, nullptr, passHandler},
    {"PASV", Login::needed, true, 3, pasvHandler, nullptr},
    {"PORT", Login::notNeeded, true, 3, portHandler, nullptr},
    {"PWD ", Login::needed, true, 2, pwdCommand, nullptr},
    {"QUIT", Login::notNeeded, true, 2, nullptr, quitCommand},
    {"REIN", Login::notNeeded, false, 1, notImplementedCommand, nullptr},
    {"REST", Login::notNeeded, false, 1, notImplementedCommand, nullptr},
    {"RETR", Login::needed, true, 1, retrHandler, nullptr},
    {"RMD ", Login::needed, true, 2, rmdHandler, nullptr},
    {"RNFR", Login::needed, true, 2, rnfrHandler, nullptr},
    {"RNTO", Login::needed, true, 2, rntoHandler, nullptr},
    {"SITE", Login::notNeeded, true, 2, siteCommand, nullptr},
    {"SIZE", Login::needed, true, 2, sizeHandler, nullptr},
    {"SMNT", Login::notNeeded, false, 1, notImplementedCommand, nullptr},
    {"STAT", Login::notNeeded, false, 1, notImplementedCommand, nullptr},
    {"STOR", Login::needed, true, 1, storHandler, nullptr},
    {"STOU", Login::needed, true, 1, stouHandler, nullptr},
    {"STRU", Login::notNeeded, true, 2, struCommand, nullptr},
    {"SYST", Login::notNeeded, true, 2, systCommand, nullptr},
    {"TYPE", Login::notNeeded, true, 1, typeCommand, nullptr},
    {"USER", Login::notNeeded, true, 1, nullptr, userHandler},
    {"XCUP", Login::needed, true, 1, cdupCommand, nullptr},
    {"XCWD", Login::needed, true, 1, xcwdCommand, nullptr},
    {"XMKD", Login::needed, true, 2, xmkdCommand, nullptr},
    {"XPWD", Login::needed, true, 2, pwdCommand, nullptr},
    {"XRMD", Login::needed, true, 2, xrmdCommand, nullptr},
}};

// Takes the line as well as the row because for `neededForArgument` the answer depends on what the
// client sent: STAT alone needs no login, STAT with a path does.
bool needsLogin(const CommandEntry& entry, const std::string& line) {
    switch (entry.login.login) {
        case Login::notNeeded: return false;
        case Login::needed: return true;
        case Login::neededForArgument: return namesSomething(commandArgument(line));
    }
    // Reached just by a value outside the three cases; it then demands a login, so a new
    // enumerator left out of the switch errs on the strict side.
    return true;
}

// The comparison is exact: the caller passes the word upper-cased and padded to four characters,
// as "CWD " is found and "CWD" or "cwd " is not. The pointer refers to the static table and is not
// to be freed.
const CommandEntry* findCommand(std::string_view word) {
    const auto found = std::find_if(commandTable.begin(), commandTable.end(),
                                    [word](const CommandEntry& entry) { return entry.word == word; });
    // `&*found` turns the iterator into a plain pointer. The end iterator must be ruled out first,
    // as it may not be dereferenced.
    return found == commandTable.end() ? nullptr : &*found;
}

// The modern rows are searched first so that they win over classic rows of the same word: STAT
// gives statCommand here, but notImplementedCommand when `classic` is true. FEAT in the classic
// dialect gives nullptr, since commandTable has no such row.
const CommandEntry* findDialectCommand(std::string_view word, bool classic) {
    if (!classic) {
        const auto found = std::find_if(modernCommands.begin(), modernCommands.end(),
                                        [word](const CommandEntry& entry) { return entry.word == word; });
        if (found != modernCommands.end()) return &*found;
    }
    // Serves both the classic dialect and modern words without a row of their own: STOR is not in
    // modernCommands and is found here.
    return findCommand(word);
}

}  // namespace velmora
