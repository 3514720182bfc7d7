// The command table as data. Handlers that live in other modules come in through the
// aliases below, one line each:
//   daemon/commands/login.h            USER, PASS (return 1 keep, 0 close)
//   daemon/commands/file_commands.h    CWD, MKD, RMD, DELE, RNFR, RNTO, SIZE, MDTM
//   daemon/transfer/listing.h          LIST, NLST through listDirectory (see listCommand)
//   daemon/transfer/data_connection.h  PORT, PASV
//   daemon/transfer/file_transfer.h    RETR, STOR, STOU, APPE
//   daemon/commands/modern_commands.h  ABOR, FEAT, OPTS, REST, STAT (modern dialect)
//   daemon/commands/security_commands.h  AUTH, CCC, PBSZ, PROT (modern dialect, FTP over TLS)
// CDUP, XCUP, XCWD, XMKD and XRMD forward to the CWD, MKD and RMD aliases, so they follow.
#include "daemon/control/command_table.h"

#include "daemon/session/replies.h"
#include "daemon/commands/simple_commands.h"
#include "daemon/control/help_command.h"
#include "daemon/commands/site_commands.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/listing.h"
#include "daemon/commands/file_commands.h"
#include "daemon/commands/login.h"
#include "daemon/commands/modern_commands.h"
#include "daemon/commands/security_commands.h"

namespace velmora {

namespace {

constexpr SessionHandler userHandler = userCommand;         // daemon/commands/login.h
constexpr SessionHandler passHandler = passCommand;         // daemon/commands/login.h
constexpr CommandHandler cwdHandler = cwdCommand;           // daemon/commands/file_commands.h
constexpr CommandHandler mkdHandler = mkdCommand;
constexpr CommandHandler rmdHandler = rmdCommand;
constexpr CommandHandler deleHandler = deleCommand;
constexpr CommandHandler rnfrHandler = rnfrCommand;
constexpr CommandHandler rntoHandler = rntoCommand;
constexpr CommandHandler sizeHandler = sizeCommand;
constexpr CommandHandler mdtmHandler = mdtmCommand;
constexpr CommandHandler portHandler = portCommand;
constexpr CommandHandler pasvHandler = passiveCommand;
constexpr CommandHandler retrHandler = retrieveFile;
constexpr CommandHandler storHandler = storeFile;
constexpr CommandHandler stouHandler = storeNewFile;
constexpr CommandHandler appeHandler = appendFile;

// LIST and NLST hand the line from its fifth character on (index 4) to listDirectory.
void listCommand(Connection& connection, std::string& line) {
    if (!requireLogin(connection)) return;
    listDirectory(connection, line.substr(4), writeLongLine);
}

void nlstCommand(Connection& connection, std::string& line) {
    if (!requireLogin(connection)) return;
    listDirectory(connection, line.substr(4), writeShortLine);
}

void cdupCommand(Connection& connection, std::string&) {
    std::string parent = "CWD ..";
    cwdHandler(connection, parent);
}

// XCWD, XMKD and XRMD read like CWD, MKD and RMD from their second character on.
std::string withoutX(const std::string& line) { return line.substr(1); }

void xcwdCommand(Connection& connection, std::string& line) {
    std::string rest = withoutX(line);
    cwdHandler(connection, rest);
}

void xmkdCommand(Connection& connection, std::string& line) {
    std::string rest = withoutX(line);
    mkdHandler(connection, rest);
}

void xrmdCommand(Connection& connection, std::string& line) {
    std::string rest = withoutX(line);
    rmdHandler(connection, rest);
}

// RFC 2428: after EPSV ALL the client has promised to use EPSV only.
bool refusedAfterExtendedPassiveOnly(Connection& connection, std::string_view word) {
    if (!connection.extendedPassiveOnly) return false;
    sendReply(connection, 503, std::string(word) + " not allowed after EPSV ALL.");
    return true;
}

void modernPortCommand(Connection& connection, std::string& line) {
    if (!refusedAfterExtendedPassiveOnly(connection, "PORT")) portHandler(connection, line);
}

void modernPasvCommand(Connection& connection, std::string& line) {
    if (!refusedAfterExtendedPassiveOnly(connection, "PASV")) pasvHandler(connection, line);
}

void eprtCommand(Connection& connection, std::string& line) {
    if (!refusedAfterExtendedPassiveOnly(connection, "EPRT")) extendedPortCommand(connection, line);
}

// STAT alone is the server's status; with a path, the long listing of that path.
void statCommand(Connection& connection, std::string& line) {
    if (line.size() > 5 && line[4] == ' ')
        statusListing(connection, line.substr(4));
    else
        serverStatusCommand(connection, line);
}

}  // namespace

const std::array<CommandEntry, kModernCount> modernCommands = {{
    {"ABOR", true, 1, abortCommand, nullptr},
    {"AUTH", true, 1, nullptr, authCommand},
    {"CCC ", true, 2, cccCommand, nullptr},
    {"EPRT", true, 3, eprtCommand, nullptr},
    {"EPSV", true, 3, extendedPassiveCommand, nullptr},
    {"FEAT", true, 3, featCommand, nullptr},
    {"HELP", true, 3, modernHelpCommand, nullptr},
    {"MDTM", true, 2, mdtmUtcCommand, nullptr},
    {"MFMT", true, 2, mfmtCommand, nullptr},
    {"MLSD", true, 2, mlsdCommand, nullptr},
    {"MLST", true, 2, mlstCommand, nullptr},
    {"OPTS", true, 3, optsCommand, nullptr},
    {"PASV", true, 3, modernPasvCommand, nullptr},
    {"PBSZ", true, 2, pbszCommand, nullptr},
    {"PORT", true, 3, modernPortCommand, nullptr},
    {"PROT", true, 2, protCommand, nullptr},
    {"REST", true, 1, restCommand, nullptr},
    {"STAT", true, 1, statCommand, nullptr},
}};

const std::array<CommandEntry, kCommandCount> commandTable = {{
    {"ABOR", false, 1, notImplementedCommand, nullptr},
    {"ACCT", false, 3, acctCommand, nullptr},
    {"ALLO", true, 2, alloCommand, nullptr},
    {"APPE", true, 1, appeHandler, nullptr},
    {"CDUP", true, 1, cdupCommand, nullptr},
    {"CWD ", true, 1, cwdHandler, nullptr},
    {"DELE", true, 2, deleHandler, nullptr},
    {"HELP", true, 3, helpCommand, nullptr},
    {"LIST", true, 2, listCommand, nullptr},
    {"MACB", false, 3, notImplementedCommand, nullptr},
    {"MAIL", false, 3, notImplementedCommand, nullptr},
    {"MDTM", true, 2, mdtmHandler, nullptr},
    {"MKD ", true, 2, mkdHandler, nullptr},
    {"MLFL", false, 3, notImplementedCommand, nullptr},
    {"MODE", true, 2, modeCommand, nullptr},
    {"MRCP", false, 3, notImplementedCommand, nullptr},
    {"MRSQ", false, 3, notImplementedCommand, nullptr},
    {"MSAM", false, 3, notImplementedCommand, nullptr},
    {"MSND", false, 3, notImplementedCommand, nullptr},
    {"MSOM", false, 3, notImplementedCommand, nullptr},
    {"NLST", true, 2, nlstCommand, nullptr},
    {"NOOP", true, 2, noopCommand, nullptr},
    {"PASS", true, kPassLogLevel, nullptr, passHandler},
    {"PASV", true, 3, pasvHandler, nullptr},
    {"PORT", true, 3, portHandler, nullptr},
    {"PWD ", true, 2, pwdCommand, nullptr},
    {"QUIT", true, 2, nullptr, quitCommand},
    {"REIN", false, 1, notImplementedCommand, nullptr},
    {"REST", false, 1, notImplementedCommand, nullptr},
    {"RETR", true, 1, retrHandler, nullptr},
    {"RMD ", true, 2, rmdHandler, nullptr},
    {"RNFR", true, 2, rnfrHandler, nullptr},
    {"RNTO", true, 2, rntoHandler, nullptr},
    {"SITE", true, 2, siteCommand, nullptr},
    {"SIZE", true, 2, sizeHandler, nullptr},
    {"SMNT", false, 1, notImplementedCommand, nullptr},
    {"STAT", false, 1, notImplementedCommand, nullptr},
    {"STOR", true, 1, storHandler, nullptr},
    {"STOU", true, 1, stouHandler, nullptr},
    {"STRU", true, 2, struCommand, nullptr},
    {"SYST", true, 2, systCommand, nullptr},
    {"TYPE", true, 1, typeCommand, nullptr},
    {"USER", true, 1, nullptr, userHandler},
    {"XCUP", true, 1, cdupCommand, nullptr},
    {"XCWD", true, 1, xcwdCommand, nullptr},
    {"XMKD", true, 2, xmkdCommand, nullptr},
    {"XPWD", true, 2, pwdCommand, nullptr},
    {"XRMD", true, 2, xrmdCommand, nullptr},
}};

}  // namespace velmora
