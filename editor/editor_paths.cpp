// The editor's two paths from the program directory and the command line.
#include "editor/editor_paths.h"

#include "common/profile.h"
#include "common/text_user_file.h"
#include "platform/program_dir.h"

namespace velmora {

EditorPaths editorPathsFromCommandLine(const std::vector<std::string>& args, const std::string& programDir) {
    return editorPathsFromCommandLine(args, EditorPaths{programDir + kProfileFileName, programDir + kTextUserFileName});
}

EditorPaths defaultEditorPaths(const char* argv0) {
    return {platform::defaultFilePath(argv0, "VELMORAD_PROFILE", kProfileFileName),
            platform::defaultFilePath(argv0, "VELMORAD_TEXTFILE", kTextUserFileName)};
}

// Starts from a copy of the defaults, so a path without an option keeps its default. Each match
// simply overwrites the one before: for "-Ia" "-Ib" the backward walk sets "b" first, then "a",
// and "a" stays.
EditorPaths editorPathsFromCommandLine(const std::vector<std::string>& args, const EditorPaths& defaults) {
    EditorPaths paths = defaults;
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
        // The length test comes first because the switch below reads the second character; a lone
        // "-" or an empty argument is passed over.
        if (arg->size() < 2 || (*arg)[0] != '-') continue;
        switch ((*arg)[1]) {
            case 'I':
            case 'i': paths.profile = arg->substr(2); break;
            case 'T':
            case 't': paths.text = arg->substr(2); break;
            default: break;
        }
    }
    return paths;
}

}  // namespace velmora
