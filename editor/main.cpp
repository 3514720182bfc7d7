// velmconf: the user editor. Lists, adds, copies, edits and deletes the users of a profile
// file and rewrites the text user file after every save.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "editor/editor_paths.h"
#include "editor/main_window.h"
#include "editor/program_icon.h"
#include "common/program_info.h"

namespace {

// Qt aborts when it finds no window system to talk to; without one the editor ends with
// exit code 1 and a line saying why.
bool windowSystemAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::string helpText(const velmora::EditorPaths& defaults) {
    return "usage: velmconf [-I<profile>] [-T<text file>]\n"
           "The desktop editor of the Velmora FTP users (Qt 6).\n"
           "  -I<profile>    the profile file or a postgresql:// URI (-i works too)\n"
           "                 default: " + defaults.profile + " (or $VELMORAD_PROFILE)\n"
           "  -T<text file>  the text user file (-t works too)\n"
           "                 default: " + defaults.text + " (or $VELMORAD_TEXTFILE)\n"
           "  --help         this text;  --version  the version\n"
           "Qt's own options (-platform, -style...) are taken too.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Answered without a window system, before Qt looks at the command line.
    const velmora::EditorPaths defaults = velmora::defaultEditorPaths(argv[0]);
    switch (velmora::infoRequest(std::vector<std::string>(argv + 1, argv + argc))) {
        case velmora::InfoRequest::help: std::fputs(helpText(defaults).c_str(), stdout); return 0;
        case velmora::InfoRequest::version: std::fputs(velmora::versionText("velmconf").c_str(), stdout); return 0;
        case velmora::InfoRequest::none: break;
    }
    if (!windowSystemAvailable()) {
        std::fputs("velmconf: no window system (DISPLAY is not set)\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("velmconf");
    QApplication::setWindowIcon(velmora::programIcon());

    const std::vector<std::string> args(argv + 1, argv + argc);
    velmora::MainWindow window(velmora::editorPathsFromCommandLine(args, defaults));
    // Shown first, so the questions about the files stand over it.
    window.show();
    window.checkStartFiles();
    window.exec();
    return 0;
}
