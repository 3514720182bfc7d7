// The editor's two paths from the program directory and the command line.
#include "editor/editor_paths.h"

#include "common/profile.h"
#include "common/text_user_file.h"

namespace velmora {

EditorPaths editorPathsFromCommandLine(const std::vector<std::string>& args, const std::string& programDir) {
    EditorPaths paths{programDir + kProfileFileName, programDir + kTextUserFileName};
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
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
