// HELP lists the command table, so it lives beside it.
#include "daemon/control/help_command.h"

#include <algorithm>
#include <vector>

#include "daemon/control/command_table.h"
#include "daemon/session/replies.h"

namespace velmora {

namespace {

// The classic HELP prints 48 / 8 = 6 full rows, so a table size that is no multiple of this would
// lose its last words there.
constexpr std::size_t kHelpColumns = 8;
constexpr std::size_t kHelpEntryWidth = 8;

std::string helpCell(const CommandEntry& entry) {
    // A four-letter word has no blank: find gives npos and substr keeps it whole. "PWD " is cut to
    // "PWD", so the mark follows the letters directly.
    std::string cell = "   " + std::string(entry.word.substr(0, entry.word.find(' ')));
    cell += entry.implemented ? ' ' : '*';
    // Three blanks, four letters and the mark already make eight; only shorter words are padded.
    cell.resize(kHelpEntryWidth, ' ');
    return cell;
}

// Every word of both tables in alphabetical order, each as the modern dialect answers it.
std::vector<const CommandEntry*> modernWords() {
    std::vector<const CommandEntry*> words;
    for (const CommandEntry& entry : modernCommands) words.push_back(&entry);
    // A classic word that the modern table answers too looks up to the modern entry, not this one,
    // so it is listed once.
    for (const CommandEntry& entry : commandTable)
        if (findDialectCommand(entry.word, false) == &entry)
            words.push_back(&entry);
    std::sort(words.begin(), words.end(), [](const CommandEntry* a, const CommandEntry* b) { return a->word < b->word; });
    return words;
}

}  // namespace

// The row must be below 6, as the index into the table is not checked.
std::string helpRow(std::size_t row) {
    std::string text;
    for (std::size_t column = 0; column < kHelpColumns; ++column) text += helpCell(commandTable[row * kHelpColumns + column]);
    return text + ' ';
}

void helpCommand(Connection& connection, std::string&) {
    sendReplyLines(connection, 214, "The following commands are recognised (* =>'s unimplemented).");
    for (std::size_t row = 0; row < kCommandCount / kHelpColumns; ++row) sendReplyLines(connection, 0, helpRow(row));
    replyCommandOk(connection, 214, "HELP");
}

void modernHelpCommand(Connection& connection, std::string&) {
    const std::vector<const CommandEntry*> words = modernWords();
    sendReplyLines(connection, 214, "The following commands are recognised (* =>'s unimplemented).");
    for (std::size_t first = 0; first < words.size(); first += kHelpColumns) {
        std::string text;
        // The last row may be short: with 50 words it would hold two cells.
        for (std::size_t i = first; i < std::min(first + kHelpColumns, words.size()); ++i) text += helpCell(*words[i]);
        sendReplyLines(connection, 0, text + ' ');
    }
    replyCommandOk(connection, 214, "HELP");
}

}  // namespace velmora
