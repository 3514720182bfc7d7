// Letter case: the one lower-case map of lists and paths, and the upper-cased command word.
#include "daemon/users/letter_case.h"

namespace velmora {

std::string toLowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void upcaseWord(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && text[i] != ' ' && text[i] != '\0'; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
}

}  // namespace velmora
