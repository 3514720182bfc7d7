// Letter case: the one lower-case map of lists and paths, and the upper-cased command word.
#include "daemon/users/letter_case.h"

namespace velmora {

namespace {

// ASCII letters only, whatever the locale.
char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string toLowerCase(std::string text) {
    for (char& c : text) c = lowerLetter(c);
    return text;
}

std::string toUpperCase(std::string text) {
    for (char& c : text) c = upperLetter(c);
    return text;
}

void upcaseWord(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && text[i] != ' ' && text[i] != '\0'; ++i) text[i] = upperLetter(text[i]);
}

}  // namespace velmora
