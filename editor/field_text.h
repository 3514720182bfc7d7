// How the texts of the dialog's fields turn into the values of a user record and back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One line per entry, each ended by a line feed.
std::string listEditorText(const std::vector<std::string>& entries);

// Trailing line feeds go, the others become ":" separators, so empty lines inside the text
// stay empty entries. An editor holding nothing, or only line feeds, gives none.
std::optional<std::string> listValueFromEditor(const std::string& text);

// The root field as typed: "\" becomes "/" and one trailing "/" goes, so a field holding
// only "/" gives the empty text (the whole machine). An empty field gives none.
std::optional<std::string> rootFromField(const std::string& text);

}  // namespace velmora
