// commandArgument: the one reading of what follows the command word on a control line.
#include "daemon/session/command_argument.h"

namespace velmora {

CommandArgument commandArgument(std::string_view line, std::size_t wordLength) {
    return {wordLength < line.size() ? std::string(line.substr(wordLength)) : std::string()};
}

}  // namespace velmora
