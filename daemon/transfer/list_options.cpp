// The option words of LIST and NLST.
#include <algorithm>

#include "daemon/transfer/listing.h"

namespace velmora {

namespace {

// Only the space counts as a blank; a tab ends the skip.
std::size_t skipBlanks(const std::string& text, std::size_t pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return pos;
}

// One option word, such as "-lR"; false when it ends option reading ("--").
bool readOptionWord(std::string_view word, ListOptions& options, InsertOperation& insert, LineWriter& lineWriter) {
    bool more = true;
    // The caller passes only words that begin with "-", so substr(1) cannot throw; a lone "-" sets
    // nothing.
    for (const char letter : word.substr(1)) {
        switch (letter) {
        case 'C': options.columns = true; break;
        case 'd': options.listDirectories = true; break;
        case 'F':
        case 'p': options.markDirectories = 1; break;
        case 'l': lineWriter = writeLongLine; break;
        case 'R': options.recursive = true; break;
        case 'r': options.sortDirection = -1; break;
        // S and t overwrite the same pointer, so the later one wins, across words too.
        case 'S': insert = insertBySize; break;
        case 't': insert = insertByTime; break;
        // Letters behind this one still count: "--l" selects long lines, then ends option reading.
        case '-': more = false; break;
        default: break;  // other letters mean nothing here
        }
    }
    return more;
}

}  // namespace

std::size_t readListOptions(const std::string& argument, ListOptions& options, InsertOperation& insert,
                            LineWriter& lineWriter) {
    // " -lR pub" starts at 1, reads up to 4 and returns 5.
    std::size_t pos = skipBlanks(argument, argument.empty() ? 0 : 1);
    bool reading = true;
    while (reading && pos < argument.size() && argument[pos] == '-') {
        // Without a further blank, find gives npos, which min cuts to the argument's end.
        const std::size_t end = std::min(argument.find(' ', pos), argument.size());
        reading = readOptionWord(std::string_view(argument).substr(pos, end - pos), options, insert, lineWriter);
        // Runs after "--" too, so " -- -x" returns 4 and "-x" is the path.
        pos = skipBlanks(argument, end);
    }
    return pos;
}

}  // namespace velmora
