// velmadm against the editor: the same change made once through the editor's windows and once
// with velmadm must leave the same profile values and the same text user file, byte for byte.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "common/profile.h"
#include "editor/list_page.h"
#include "editor/main_window.h"
#include "editor/name_dialog.h"
#include "editor/password_dialog.h"
#include "editor/user_dialog.h"
#include "gui_driver.h"
#include "platform/profile_store.h"
#include "temp_dir.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Makes each change twice, on two equally seeded pairs of a profile and a text user file: once by
// sending clicks and keys to the editor's windows, once by running the velmadm program. Before
// each test, init() seeds both pairs and opens a MainWindow on the editor's pair; the test then
// makes its change on both sides, and compareBoth() checks the profile rows and the raw bytes of
// the text files. The editor's dialog must be saved before the comparison, since only what is on
// disk is compared.
struct Files {
    QTemporaryDir dir;
    std::string profile() const { return dir.filePath("velmorad.ini").toStdString(); }
    std::string text() const { return dir.filePath("TRUSERS.VLM").toStdString(); }
};

// Every application in profile order with every key the tools know.
QStringList wholeProfile(const std::string& path) {
    // A missing key gives no row while an empty value gives a row ending in "=", so the comparison
    // tells the two apart. The order of the rows follows the profile, so a different order of
    // users is a difference too.
    QStringList rows;
    auto profile = platform::openProfile(path);
    for (const auto& app : platform::profileApplications(*profile))
        for (const char* key : {"pass", "users", "lm", "rt", "rd", "rd^", "wd", "wd^", "ud", "ud^", "id"})
            if (const auto value = platform::profileQueryString(*profile, app, key))
                rows << QString::fromStdString(app + " " + key + "=" + *value);
    return rows;
}

// Two users as some earlier tool left them, with values the fields show differently.
void seed(const std::string& profile) {
    saveUserEntry(profile, "bob", {.password = std::string("1e2t/54SMHA"), .users = 3,
                                   .loginMessage = std::string("c:/msg/bob.txt"), .root = "/c/ftp/bob/",
                                   .read = "/c/pub::/c/ftp/bob:", .write = "/c/ftp/bob"});
    // Guest is written key by key, so that the profile holds both an empty "lm" and an "id".
    // wholeProfile() reads "id" as well, so a tool that dropped it on its own would be noticed.
    auto file = platform::openProfile(profile);
    platform::profileWriteString(*file, "Uguest", "pass", std::string("eml"));
    platform::profileWriteString(*file, "Uguest", "lm", std::string());
    platform::profileWriteString(*file, "Uguest", "id", std::string("kept"));
    // The classic hash has no salt of its own, so what the two tools store for one password
    // can be compared byte for byte.
    writeHashChoice(profile, HashChoice::des);
}

// Gives velmadm's exit code, or -1 when it has not finished within 30 seconds. The tests expect 0,
// so a program that hangs or does not start fails them as well.
int runVelmadm(const Files& files, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.start(VELMADM_PATH, QStringList{"-I" + QString::fromStdString(files.profile()),
                                            "-T" + QString::fromStdString(files.text())} + args);
    process.write(input);
    // Closing the channel lets a program that reads its standard input to the end see that end
    // instead of waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) return -1;
    return process.exitCode();
}

UserDialog* dialogFor(MainWindow& window, const std::string& name) {
    for (UserDialog* dialog : window.userDialogs())
        if (dialog->userName() == name) return dialog;
    return nullptr;
}

void select(MainWindow& window, const QString& name) {
    auto* users = window.findChild<QListWidget*>("users");
    // value(0) gives null when no user has this name, so a wrong name leaves no current item
    // instead of reading past an empty list.
    users->setCurrentItem(users->findItems(name, Qt::MatchExactly).value(0));
}

UserDialog* openNamed(MainWindow& window, const char* button, const QString& name) {
    // The watcher has to be in place before the click, because it is the click that brings up the
    // name dialog. If that dialog never appeared, the result is null and the caller's QVERIFY
    // stops the test.
    ModalWatcher<NameDialog> answer([name](NameDialog* dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit*>("name"), name);
        clickDialogButton(*dialog, QDialogButtonBox::Ok);
    });
    QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
    return answer.seen() ? dialogFor(window, name.toStdString()) : nullptr;
}

UserDialog* openForEdit(MainWindow& window, const QString& name) {
    select(window, name);
    QTest::mouseClick(window.findChild<QPushButton*>("edit"), Qt::LeftButton);
    return dialogFor(window, name.toStdString());
}

void click(QWidget& parent, const char* radioButton) {
    QTest::mouseClick(parent.findChild<QRadioButton*>(radioButton), Qt::LeftButton);
}

// Works by keys alone, as a user would, so it serves a spin box as well as a line edit and the
// field's own input handling takes part.
void replaceText(QWidget* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// `page` names one of the dialog's lists and `which` its "allowed" or "excepted" editor. Both
// names are needed, since the editors have the same names on each page.
void replaceLines(UserDialog& dialog, const char* page, const char* which, const QString& text) {
    dialog.findChild<ListPage*>(page)->findChild<QPlainTextEdit*>(which)->setPlainText(text);
}

}  // namespace

class AdminMatchesEditorTest : public QObject {
    Q_OBJECT

    Files byEditor_, byAdmin_;
    // Created in init() and deleted in cleanup(), which Qt Test also calls after a failed test, so
    // each test gets a window of its own.
    MainWindow* window_ = nullptr;

    // A failed QCOMPARE leaves only this function, though the test is still marked as failed; that
    // is why the tests call it last.
    void compareBoth() {
        QCOMPARE(wholeProfile(byAdmin_.profile()), wholeProfile(byEditor_.profile()));
        QCOMPARE(QByteArray::fromStdString(readBytes(byAdmin_.text())),
                 QByteArray::fromStdString(readBytes(byEditor_.text())));
    }

private slots:
    void init() {
        // Both directories last for all the tests and are not emptied here, so users added by an
        // earlier test, such as alice, are still there, on both sides alike.
        seed(byEditor_.profile());
        seed(byAdmin_.profile());
        window_ = new MainWindow({byEditor_.profile(), byEditor_.text()});
        window_->show();
    }
    void cleanup() {
        delete window_;
        settle();
    }

    void addWithEveryField() {
        UserDialog* dialog = openNamed(*window_, "add", "alice");
        QVERIFY(dialog);
        {
            ModalWatcher<PasswordDialog> password([](PasswordDialog* d) {
                QTest::keyClicks(d->findChild<QLineEdit*>("password"), "secret");
                QTest::keyClicks(d->findChild<QLineEdit*>("verify"), "secret");
                clickDialogButton(*d, QDialogButtonBox::Ok);
            });
            // Choosing "normal" brings up the password dialog, so the watcher that fills it in is
            // set before this click.
            click(*dialog, "normal");
            QVERIFY(password.seen());
        }
        click(*dialog, "limited");
        replaceText(dialog->findChild<QSpinBox*>("limit"), "7");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("loginMessage"), "c:\\msg\\hi.txt");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("root"), "\\c\\ftp\\");
        // An empty line in the editor matches an empty text between colons for velmadm: this list
        // has one inside and more at its end, as "/c/a::/c/b::" has below. The leading empty line
        // of the next list is the ":" before "/c/w/no".
        replaceLines(*dialog, "readable", "allowed", "/c/a\n\n/c/b\n\n\n");
        replaceLines(*dialog, "writeable", "excepted", "\n/c/w/no\n");
        replaceLines(*dialog, "uploadable", "allowed", "/c/In");
        QVERIFY(saveQuietly(*dialog));

        QCOMPARE(runVelmadm(byAdmin_, {"--password-stdin", "add", "alice", "users=7", "lm=c:\\msg\\hi.txt",
                                       "rt=\\c\\ftp\\", "rd=/c/a::/c/b::", "wd^=:/c/w/no", "ud=/c/In"},
                            "secret\n"),
                 0);
        compareBoth();
    }

    void editSavedUntouched() {
        // Saving unchanged still normalises: the root's trailing "/", the list's last empty
        // entry and the empty "lm" go.
        for (const char* name : {"bob", "guest"}) {
            UserDialog* dialog = openForEdit(*window_, name);
            QVERIFY(dialog);
            QVERIFY(saveQuietly(*dialog));
            settle();
        }
        // Both commands set a value the user already has, 3 logins for bob and a guest password
        // for guest, so velmadm too rewrites an entry without a real change and must normalise it
        // the same way.
        QCOMPARE(runVelmadm(byAdmin_, {"set", "bob", "users=3"}), 0);
        QCOMPARE(runVelmadm(byAdmin_, {"set", "guest", "pass=guest"}), 0);
        compareBoth();
    }

    void editChangesSomeFields() {
        UserDialog* dialog = openForEdit(*window_, "bob");
        QVERIFY(dialog);
        click(*dialog, "email");
        click(*dialog, "noLimit");
        replaceText(dialog->findChild<QLineEdit*>("root"), "/");
        replaceLines(*dialog, "readable", "allowed", "");
        replaceLines(*dialog, "uploadable", "excepted", "/c/ftp/bob/ro\n");
        QVERIFY(saveQuietly(*dialog));

        // The arguments follow the steps above: "email" is pass=guest, "noLimit" is users=0, and
        // the emptied list is "rd=".
        QCOMPARE(runVelmadm(byAdmin_, {"set", "bob", "pass=guest", "users=0", "rt=/", "rd=", "ud^=/c/ftp/bob/ro"}), 0);
        compareBoth();
    }

    void copyUnderNewName() {
        // The copy button works on the selected user, so bob is selected first; the name dialog
        // then supplies only the new name.
        select(*window_, "bob");
        UserDialog* dialog = openNamed(*window_, "copy", "carol");
        QVERIFY(dialog);
        QVERIFY(saveQuietly(*dialog));

        QCOMPARE(runVelmadm(byAdmin_, {"copy", "bob", "carol"}), 0);
        compareBoth();
    }

    void newPassword() {
        UserDialog* dialog = openForEdit(*window_, "guest");
        QVERIFY(dialog);
        {
            ModalWatcher<PasswordDialog> password([](PasswordDialog* d) {
                QTest::keyClicks(d->findChild<QLineEdit*>("password"), "n3w-pass");
                QTest::keyClicks(d->findChild<QLineEdit*>("verify"), "n3w-pass");
                clickDialogButton(*d, QDialogButtonBox::Ok);
            });
            click(*dialog, "normal");
            QVERIFY(password.seen());
        }
        QVERIFY(saveQuietly(*dialog));

        // Only the password is given here, but the editor saves the whole entry and drops guest's
        // empty "lm" in doing so; passwd must leave the same result.
        QCOMPARE(runVelmadm(byAdmin_, {"--password-stdin", "passwd", "guest"}, "n3w-pass\n"), 0);
        compareBoth();
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the output of moc has to be included after it,
// or its meta-object would be missing at link time.
QTEST_MAIN(AdminMatchesEditorTest)
#include "admin_matches_editor_test.moc"
