// The two files the editor works on. They live for the whole run and change only through
// the command line and the File menu; an open user dialog saves to the profile it came from
// (the profile changes only once every dialog is closed) and to the text file current at the
// moment it saves.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct EditorPaths {
    std::string profile;
    std::string text;
};

// Defaults in `programDir` (which ends in "/"), then "-I"/"-i" and "-T"/"-t" options with
// the path written directly behind the letter. Arguments are examined from the last to the
// first, so of two equal options the leftmost wins; anything else is ignored. Paths are kept
// whole: a path cut to some length would name another file.
EditorPaths editorPathsFromCommandLine(const std::vector<std::string>& args, const std::string& programDir);

// The same over given defaults.
EditorPaths editorPathsFromCommandLine(const std::vector<std::string>& args, const EditorPaths& defaults);

// The defaults of every tool: $VELMORAD_PROFILE and $VELMORAD_TEXTFILE when set, else the
// two files in the build's default directory (beside the executable, or the package's
// /var/lib/velmorad).
EditorPaths defaultEditorPaths(const char* argv0);

}  // namespace velmora
