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
#include "platform/program_dir.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (!windowSystemAvailable()) {
        std::fputs("velmconf: no window system (DISPLAY is not set)\n", stderr);
        return 1;
    }
    // The program directory comes from argv[0] before Qt takes its own options out.
    const std::string programDir = platform::programDirectory(argv[0]);
    QApplication app(argc, argv);
    QApplication::setApplicationName("velmconf");
    QApplication::setWindowIcon(velmora::programIcon());

    const std::vector<std::string> args(argv + 1, argv + argc);
    velmora::MainWindow window(velmora::editorPathsFromCommandLine(args, programDir));
    // Shown first, so the questions about the files stand over it.
    window.show();
    window.checkStartFiles();
    window.exec();
    return 0;
}
