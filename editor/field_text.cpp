// List editor text and root field text to and from the values of a user record.
#include "editor/field_text.h"

#include <algorithm>

namespace velmora {

std::string listEditorText(const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) text += entry + '\n';
    return text;
}

std::optional<std::string> listValueFromEditor(const std::string& text) {
    std::string value = text;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    if (value.empty()) return std::nullopt;
    std::replace(value.begin(), value.end(), '\n', ':');
    return value;
}

std::optional<std::string> rootFromField(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string root = text;
    std::replace(root.begin(), root.end(), '\\', '/');
    if (root.back() == '/') root.pop_back();
    return root;
}

}  // namespace velmora
