// Renders the main window, every page of the user dialog, a list read cut and the question
// about a change made meanwhile, filled with sample users, to PNG files for the
// documentation. tests/screenshots.sh runs it under Xvfb.
#include <cstdio>
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include "common/crypt.h"
#include "common/profile.h"
#include "editor/main_window.h"
#include "editor/password_dialog.h"
#include "editor/program_icon.h"
#include "editor/user_dialog.h"

using namespace velmora;

namespace {

// Writes the four users that the pictures show. A field left out keeps the entry's default, so
// webmaster, for one, sets no user count and no login message.
void fillSampleProfile(const std::string& profile) {
    saveUserEntry(profile, "anonymous",
                  {.password = std::string(kGuestMarker), .users = 10, .loginMessage = std::string("c:/ftp/welcome.msg"),
                   .root = "/c/ftp", .read = "/c/ftp/pub", .readDenied = "/c/ftp/pub/private"});
    // Alice is the user whose dialog gets photographed, so each of her allowed and denied lists is
    // filled and no directory page comes out empty. A colon joins directories within one list.
    saveUserEntry(profile, "alice",
                  {.password = cryptHash("wonderland", passwordSalt), .users = 3,
                   .loginMessage = std::string("d:/msg/alice.txt"), .root = "/d/home/alice",
                   .read = "/d/home/alice:/c/ftp/pub", .readDenied = "/d/home/alice/private",
                   .write = "/d/home/alice", .writeDenied = "/d/home/alice/archive",
                   .upload = "/d/home/alice/incoming::/c/ftp/incoming", .uploadDenied = "/c/ftp/incoming/locked"});
    saveUserEntry(profile, "webmaster",
                  {.password = cryptHash("htdocs", passwordSalt), .root = "/d/www", .read = "/d/www",
                   .write = "/d/www"});
    saveUserEntry(profile, "backup", {.password = cryptHash("nightly", passwordSalt), .users = 1, .root = "/",
                                      .read = "/c:/d"});
}

// Lets the window system map and paint the window before it is grabbed.
void settle() {
    // Twenty rounds of 10 ms make a fixed wait of at least 200 ms. Due timers fire in here as
    // well, since each round processes events.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

// A failed picture is reported and returned as false but stops nothing, so one run names every
// picture that could not be written.
bool save(QWidget& widget, const QString& path) {
    settle();
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already taken its own options out of argc and argv, so what is left to
    // count is the output directory.
    if (argc < 2) {
        std::fputs("usage: editor_screenshots <output directory>\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QApplication::setWindowIcon(programIcon());

    // A short, fixed demo directory, so the pictures show readable paths.
    QDir dir(QDir::tempPath() + "/velmora-demo");
    // Clears what an interrupted run left behind, so that no stale users turn up in the pictures.
    dir.removeRecursively();
    dir.mkpath(".");
    const std::string profile = dir.filePath("velmorad.ini").toStdString();
    fillSampleProfile(profile);

    MainWindow window({profile, dir.filePath("TRUSERS.VLM").toStdString()});
    window.show();
    bool ok = save(window, out + "/velmconf-main.png");

    // Declared after the window and therefore destroyed before it.
    const std::unique_ptr<UserDialog> dialog(
        openUserDialog(&window, window.paths().profile, std::string("alice"), std::nullopt));
    dialog->show();
    auto* notebook = dialog->findChild<QTabWidget*>("notebook");
    auto* directories = dialog->findChild<QTabWidget*>("directoryTabs");
    // The call stands before `&& ok` so that the picture is still taken after an earlier failure.
    ok = save(*dialog, out + "/velmconf-settings.png") && ok;
    notebook->setCurrentWidget(directories);
    // These names must follow the order of the tabs: index 1 gives velmconf-readable.png.
    const char* const pages[] = {"directories", "readable", "writeable", "uploadable"};
    for (int page = 0; page < 4; ++page) {
        directories->setCurrentIndex(page);
        ok = save(*dialog, out + QString("/velmconf-%1.png").arg(pages[page])) && ok;
    }

    PasswordDialog password(HashChoice::yescrypt, dialog.get());
    password.show();
    ok = save(password, out + "/velmconf-password.png") && ok;
    password.hide();

    // Another program changes alice while her dialog is open: Save asks what to do.
    saveUserEntry(profile, "alice", {.password = cryptHash("wonderland", passwordSalt), .users = 5,
                                     .loginMessage = std::string("d:/msg/alice.txt"), .root = "/d/home/alice",
                                     .read = "/d/home/alice:/c/ftp/pub", .readDenied = "/d/home/alice/private",
                                     .write = "/d/home/alice:/d/shared"});
    // The unique_ptr owns the dialog. If closing it also made Qt delete it, it would be freed
    // twice.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Has to be armed before saveUser, which blocks while its question is open; the timer then
    // fires inside the box's own event loop.
    QTimer::singleShot(300, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ok = save(*box, out + "/velmconf-changed.png") && ok;
            // Ending the box is what lets saveUser return.
            box->done(QMessageBox::Cancel);  // its escape button
        }
    });
    std::string textFailure;
    dialog->saveUser(window.paths().text, textFailure);

    // A list stored longer than a program reads is shown cut, and its field says so.
    std::string longList = "/d/mirror";
    // Starts at 9 characters and adds 15 per pass, so it stops after 287 passes at 4314, the last
    // directory being /d/mirror/1286.
    for (int i = 0; longList.size() < 4300; ++i) longList += ":/d/mirror/" + std::to_string(1000 + i);
    saveUserEntry(profile, "mirror", {.password = cryptHash("rsync", passwordSalt), .root = "/d/mirror",
                                      .read = longList});
    const std::unique_ptr<UserDialog> mirror(
        openUserDialog(&window, window.paths().profile, std::string("mirror"), std::nullopt));
    mirror->show();
    mirror->findChild<QTabWidget*>("notebook")->setCurrentIndex(1);
    // Index 1 is the tab that the list of page names above calls readable.
    mirror->findChild<QTabWidget*>("directoryTabs")->setCurrentIndex(1);
    ok = save(*mirror, out + "/velmconf-readable-cut.png") && ok;
    // Reached after failed pictures too, as none of them returns early.
    dir.removeRecursively();
    return ok ? 0 : 1;
}
