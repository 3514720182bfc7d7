// The editor's windows driven as an administrator would: clicks, typing and the answers to
// the boxes that pop up, with the profile file read back key by key afterwards.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QWindow>
#include <QScreen>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "common/crypt.h"
#include "common/profile.h"
#include "editor/list_page.h"
#include "editor/file_checks.h"
#include "editor/main_window.h"
#include "editor/name_dialog.h"
#include "editor/password_dialog.h"
#include "editor/path_field.h"
#include "editor/program_icon.h"
#include "editor/user_dialog.h"
#include "gui_driver.h"
#include "temp_dir.h"

using namespace velmora;
using namespace velmora::test;

namespace {

const std::string kBobHash = cryptHash("bobpass", passwordSalt);

UserProfileEntry bob() {
    return {.password = kBobHash, .users = 3, .loginMessage = std::string("c:\\msg\\bob.txt"), .root = "/c/ftp/bob",
            .read = "/c/ftp/pub::/c/ftp/bob", .readDenied = "/c/ftp/pub/x", .write = "/c/ftp/bob",
            .writeDenied = "", .upload = "/c/ftp/bob/in", .uploadDenied = "/c/ftp/bob/in/no"};
}

using Users = std::vector<std::pair<std::string, UserProfileEntry>>;

// One editor on its own temporary directory: a profile holding `users` (an empty profile
// when there are none), the text file path beside it, and the main window shown. `more` runs
// on the profile before the window reads it; `paths` overrides the two files.
struct EditorRun {
    QTemporaryDir dir;
    MainWindow window;

    explicit EditorRun(const Users& users = {}, const std::function<void(const std::string&)>& more = {},
                       const std::optional<EditorPaths>& paths = std::nullopt)
        : window(prepare(users, more, paths)) {
        window.show();
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string profile() const { return path("velmorad.ini"); }
    std::string text() const { return path("TRUSERS.VLM"); }

private:
    EditorPaths prepare(const Users& users, const std::function<void(const std::string&)>& more,
                        const std::optional<EditorPaths>& paths) {
        createProfile(profile());
        for (const auto& [name, entry] : users) saveUserEntry(profile(), name, entry);
        if (more) more(profile());
        return paths.value_or(EditorPaths{profile(), text()});
    }
};

const char* const kKeys[] = {"pass", "users", "lm", "rt", "rd", "rd^", "wd", "wd^", "ud", "ud^", "id"};

// Every key of a user, absent ones included, to compare a whole entry at once.
QStringList entryKeys(const std::string& profile, const std::string& user) {
    QStringList keys;
    for (const char* key : kKeys) {
        const auto value = profileKey(profile, user, key);
        keys << QString("%1=%2").arg(key, value ? QString::fromStdString(*value) : QString("<absent>"));
    }
    return keys;
}

QStringList listed(MainWindow& window) {
    QStringList names;
    auto* users = window.findChild<QListWidget*>("users");
    for (int i = 0; i < users->count(); ++i) names << users->item(i)->text();
    return names;
}

QStringList selected(MainWindow& window) {
    QStringList names;
    for (QListWidgetItem* item : window.findChild<QListWidget*>("users")->selectedItems()) names << item->text();
    return names;
}

// Copy, Edit and Delete together: all enabled, or all greyed out.
std::optional<bool> selectionButtonsEnabled(MainWindow& window) {
    const bool copy = window.findChild<QPushButton*>("copy")->isEnabled();
    const bool edit = window.findChild<QPushButton*>("edit")->isEnabled();
    const bool remove = window.findChild<QPushButton*>("delete")->isEnabled();
    if (copy != edit || edit != remove) return std::nullopt;
    return copy;
}

// Ctrl+I or Ctrl+T, with `path` typed into the file dialog that opens. `delivered` (when
// given) receives the path as the dialog hands it over: Qt may clean it ("a/../b" becomes
// "b"), depending on how far its file system model has loaded, so a test that shows the
// path compares with this rather than with what it typed.
bool chooseFile(MainWindow& window, Qt::Key key, const std::string& path, QString* delivered = nullptr) {
    ModalWatcher<QFileDialog> choose([&](QFileDialog* dialog) {
        if (dialog->windowTitle() != "Velmorad Editor") return dismiss(dialog);
        acceptFileInDialog(dialog, QString::fromStdString(path));
        if (delivered) *delivered = dialog->selectedFiles().value(0);
    });
    QTest::keyClick(&window, key, Qt::ControlModifier);
    return choose.seen();
}

void select(MainWindow& window, const QString& name) {
    auto* users = window.findChild<QListWidget*>("users");
    const auto found = users->findItems(name, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    QTest::mouseClick(users->viewport(), Qt::LeftButton, {}, users->visualItemRect(found.front()).center());
    QCOMPARE(users->selectedItems().value(0), found.front());
}

void press(QWidget& window, const char* button) {
    QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
}

void click(QWidget& parent, const char* radioButton) {
    QTest::mouseClick(parent.findChild<QRadioButton*>(radioButton), Qt::LeftButton);
}

std::function<void(NameDialog*)> typeName(const QString& name) {
    return [name](NameDialog* dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit*>("name"), name);
        clickDialogButton(*dialog, QDialogButtonBox::Ok);
    };
}

std::function<void(PasswordDialog*)> typePassword(const QString& password, const QString& verification) {
    return [password, verification](PasswordDialog* dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit*>("password"), password);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("verify"), verification);
        clickDialogButton(*dialog, QDialogButtonBox::Ok);
    };
}

UserDialog* dialogFor(MainWindow& window, const std::string& name) {
    for (UserDialog* dialog : window.userDialogs())
        if (dialog->userName() == name) return dialog;
    return nullptr;
}

// Edit pressed on the named user: its dialog.
UserDialog* editOf(MainWindow& window, const char* name) {
    select(window, name);
    press(window, "edit");
    return dialogFor(window, name);
}

// Add or Copy: the name dialog is answered as it appears.
UserDialog* openNamed(MainWindow& window, const char* button, const QString& name) {
    ModalWatcher<NameDialog> answer(typeName(name));
    press(window, button);
    if (!answer.seen()) return nullptr;
    return dialogFor(window, name.toStdString());
}

QPlainTextEdit* listEditor(UserDialog& dialog, const char* page, const char* which) {
    return dialog.findChild<ListPage*>(page)->findChild<QPlainTextEdit*>(which);
}

// Types at the end of what the editor already holds, a line end after each line.
void typeLines(QPlainTextEdit* editor, const QStringList& lines) {
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    for (const auto& line : lines) {
        QTest::keyClicks(editor, line);
        QTest::keyClick(editor, Qt::Key_Return);
    }
}

// "Normal" clicked on a dialog that holds no password yet, and the password typed twice.
void giveNewPassword(UserDialog& dialog, const QString& password) {
    ModalWatcher<PasswordDialog> typed(typePassword(password, password));
    click(dialog, "normal");
    QVERIFY(typed.seen());
}

// Save pressed and the box that comes up answered; whether one came.
bool saveAnswering(UserDialog& dialog, QMessageBox::StandardButton answer, BoxSeen& seen) {
    ModalWatcher<QMessageBox> box(answerBox(seen, answer));
    clickDialogButton(dialog, QDialogButtonBox::Save);
    return box.seen();
}

// velmadm run on the editor's files, as another administrator would at the same time.
int velmadm(const EditorRun& run, const QStringList& args) {
    QProcess process;
    process.start(VELMADM_PATH, QStringList{"-I" + QString::fromStdString(run.profile()),
                                            "-T" + QString::fromStdString(run.text())} + args);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) return -1;
    return process.exitCode();
}

// What a box showed, answered with the button of the given text.
std::function<void(QMessageBox*)> answerBoxWith(BoxSeen& seen, const QString& buttonText, QString* details = nullptr) {
    return [&seen, buttonText, details](QMessageBox* box) {
        seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons()};
        if (details) *details = box->detailedText();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == buttonText) return button->click();
        box->done(QDialog::Rejected);
    };
}

void replaceText(QWidget* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

}  // namespace

class EditorWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void listShowsUsersSortedAndTheFilePaths() {
        const UserProfileEntry one{.users = 1};
        EditorRun run({{"zed", one}, {"adam", one}, {"Mike", one}, {"alice", one}, {"Carl", one}, {"carl", one},
                       {"\xc3\x89mile", one}, {"emma", one}},
                      [](const std::string& profile) {
                          auto file = platform::openProfile(profile);
                          platform::profileWriteString(*file, "U", "pass", std::string("eml"));  // an empty name
                          platform::profileWriteString(*file, "velmorad", "ulThreadNum", std::string("7"));
                      });
        auto& window = run.window;
        QCOMPARE(window.windowTitle(), QString("Velmorad User Editor"));
        // Case-blind for the eye, an accented letter beside its plain one (velmadm lists the
        // same way), the names themselves as the profile holds them.
        QCOMPARE(listed(window),
                 (QStringList{"", "adam", "alice", "Carl", "carl", QString::fromUtf8("\xc3\x89mile"), "emma", "Mike", "zed"}));
        QCOMPARE(window.findChild<PathField*>("profilePath")->path(), QString::fromStdString(run.profile()));
        QCOMPARE(window.findChild<PathField*>("textPath")->path(), QString::fromStdString(run.text()));
        QVERIFY(window.findChild<QPushButton*>("edit")->isDefault());

        // Escape would end the program with the window; it is ignored there.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
    }

    void addUserWithEveryFieldSet() {
        EditorRun run;
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "alice");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("alice"));
        QPointer<UserDialog> alive(dialog);

        {
            ModalWatcher<PasswordDialog> password(typePassword("secret", "secret"));
            click(*dialog, "normal");
            QVERIFY(password.seen());
        }
        click(*dialog, "limited");
        replaceText(dialog->findChild<QSpinBox*>("limit"), "5");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("loginMessage"), "c:\\msg\\hi.txt");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("root"), "D:\\ftp\\");
        typeLines(listEditor(*dialog, "readable", "allowed"), {"/c/a", "", "/c/b", "", ""});
        typeLines(listEditor(*dialog, "readable", "excepted"), {"/c/a/X"});
        typeLines(listEditor(*dialog, "writeable", "allowed"), {"/c/w"});
        typeLines(listEditor(*dialog, "writeable", "excepted"), {"/c/w/no"});
        typeLines(listEditor(*dialog, "uploadable", "allowed"), {"/c/u"});
        QTest::keyClicks(listEditor(*dialog, "uploadable", "excepted"), "/c/u/no");  // no line end typed
        QVERIFY(saveQuietly(*dialog));
        settle();

        QVERIFY(!alive);
        const std::string hash = profileKey(run.profile(), "alice", "pass").value_or("");
        QVERIFY(hash.starts_with("$y$") && passwordMatches("secret", hash));
        QCOMPARE(entryKeys(run.profile(), "alice"),
                 (QStringList{"pass=" + QString::fromStdString(hash), "users=5", "lm=c:\\msg\\hi.txt", "rt=D:/ftp",
                              "rd=/c/a::/c/b", "rd^=/c/a/X", "wd=/c/w", "wd^=/c/w/no", "ud=/c/u", "ud^=/c/u/no",
                              "id=<absent>"}));
        QCOMPARE(listed(window), QStringList{"alice"});
        QCOMPARE(QString::fromStdString(readBytes(run.text())),
                 QString("user:alice:%1:5\r\nlm:c:\\msg\\hi.txt\r\nrd:/c/a::/c/b\r\nrd^:/c/a/X\r\nwd:/c/w\r\n"
                         "wd^:/c/w/no\r\nud:/c/u\r\nud^:/c/u/no\r\nrt:D:/ftp\r\n\r\n")
                     .arg(QString::fromStdString(hash)));
    }

    void rootOfSlashAndEmptyNewUser() {
        EditorRun run;
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "all");
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("root"), "/");
        click(*dialog, "none");
        BoxSeen question;
        QVERIFY(saveAnswering(*dialog, QMessageBox::Yes, question));
        QCOMPARE(profileKey(run.profile(), "all", "rt"), std::optional<std::string>(""));

        // Nothing set at all: no key is written and the user does not come into existence.
        dialog = openNamed(window, "add", "nobody");
        QVERIFY(dialog);
        click(*dialog, "none");
        QVERIFY(saveAnswering(*dialog, QMessageBox::Yes, question));
        QVERIFY(!userExists(run.profile(), "nobody"));
        QCOMPARE(listed(window), QStringList{"all"});
    }

    void emptyNameIsLikeCancel() {
        EditorRun run;
        auto& window = run.window;
        QVERIFY(!openNamed(window, "add", ""));
        QVERIFY(window.userDialogs().empty());
    }

    void copyUserUnderNewName() {
        EditorRun run({{"bob", bob()}}, [](const std::string& profile) {
            platform::profileWriteString(*platform::openProfile(profile), "Ubob", "id", std::string("42"));
        });
        auto& window = run.window;
        const QStringList bobBefore = entryKeys(run.profile(), "bob");
        select(window, "bob");
        UserDialog* dialog = openNamed(window, "copy", "carol");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("carol"));
        QVERIFY(saveQuietly(*dialog));

        QStringList expected = bobBefore;
        expected.last() = "id=<absent>";  // only the keys the editor knows are copied
        QCOMPARE(entryKeys(run.profile(), "carol"), expected);
        QCOMPARE(entryKeys(run.profile(), "bob"), bobBefore);
        QCOMPARE(listed(window), (QStringList{"bob", "carol"}));
    }

    // Cancel, Escape and the title bar's close button all ask about a changed dialog as Exit
    // does; an unchanged one just closes.
    void closingADialogAsksWhenItWasChanged_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        for (const char* way : {"Cancel", "Escape", "close button"}) {
            QTest::newRow(qPrintable(QString("%1, unchanged").arg(way))) << way << false << QMessageBox::NoButton;
            for (const auto& [answer, name] : {std::pair{QMessageBox::Save, "save"}, {QMessageBox::Discard, "discard"},
                                               {QMessageBox::Cancel, "cancel"}})
                QTest::newRow(qPrintable(QString("%1, %2").arg(way, name))) << way << true << answer;
        }
    }
    void closingADialogAsksWhenItWasChanged() {
        QFETCH(QString, way);
        QFETCH(bool, changed);
        QFETCH(QMessageBox::StandardButton, answer);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        const QStringList before = entryKeys(run.profile(), "bob");
        select(window, "bob");
        QTest::keyClick(window.findChild<QListWidget*>("users"), Qt::Key_Return);  // Enter edits
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QPointer<UserDialog> alive(dialog);

        QCOMPARE(dialog->findChild<QLineEdit*>("root")->text(), QString("/c/ftp/bob"));
        QCOMPARE(listEditor(*dialog, "readable", "allowed")->toPlainText(), QString("/c/ftp/pub\n\n/c/ftp/bob\n"));
        QVERIFY(dialog->findChild<QRadioButton*>("normal")->isChecked());
        QCOMPARE(dialog->findChild<QSpinBox*>("limit")->value(), 3);
        if (changed) {
            click(*dialog, "noLimit");
            replaceText(dialog->findChild<QLineEdit*>("root"), "/c/elsewhere");
            typeLines(listEditor(*dialog, "writeable", "excepted"), {"/c/ftp/bob/ro"});
        }
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> ask(answerBox(box, answer), changed ? 5000 : 300);
            if (way == "Cancel") clickDialogButton(*dialog, QDialogButtonBox::Cancel);
            else if (way == "Escape") QTest::keyClick(dialog->findChild<QLineEdit*>("root"), Qt::Key_Escape);
            else dialog->close();
            QCOMPARE(ask.seen(), changed);
        }
        settle();
        if (changed) {
            QCOMPARE(box.text, QString("Do you wish to save the changes to user \"bob\"?"));
            QCOMPARE(box.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        }
        QCOMPARE(!alive.isNull() && alive->isVisible(), answer == QMessageBox::Cancel);
        const bool saved = answer == QMessageBox::Save;
        QCOMPARE(entryKeys(run.profile(), "bob") == before, !saved);
        QCOMPARE(profileKey(run.profile(), "bob", "rt"), std::optional<std::string>(saved ? "/c/elsewhere" : "/c/ftp/bob"));
        QCOMPARE(QFile::exists(QString::fromStdString(run.text())), saved);
    }

    // Values written by other means that the fields could not hold survive an edit untouched.
    void untouchedValuesSurviveAnEdit() {
        UserProfileEntry entry = bob();
        entry.root = "/c/" + std::string(300, 'r');
        entry.loginMessage = "c:/" + std::string(300, 'm');
        entry.users = 5000;
        // Limits: a stored "0" stays "0", text no field takes stays, absent ones stay absent.
        entry.quotaBytes = "0";
        entry.uploadRate = "12k";
        EditorRun run({{"bob", entry}});
        auto& window = run.window;
        const QStringList before = entryKeys(run.profile(), "bob");
        select(window, "bob");
        press(window, "edit");
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QVERIFY(!dialog->hasUnsavedChanges());
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(entryKeys(run.profile(), "bob"), before);
        QCOMPARE(profileKey(run.profile(), "bob", "qb"), std::optional<std::string>("0"));
        QCOMPARE(profileKey(run.profile(), "bob", "ulr"), std::optional<std::string>("12k"));
        QCOMPARE(profileKey(run.profile(), "bob", "qf"), std::nullopt);
        QCOMPARE(profileKey(run.profile(), "bob", "dlr"), std::nullopt);
    }

    // The Limits page writes what its fields show; an emptied field removes its key.
    void limitsAreSavedFromTheirPage() {
        UserProfileEntry entry = bob();
        entry.quotaBytes = "1000000";
        EditorRun run({{"bob", entry}});
        auto& window = run.window;
        select(window, "bob");
        press(window, "edit");
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLineEdit*>("quotaBytes")->text(), QString("1000000"));
        replaceText(dialog->findChild<QLineEdit*>("quotaBytes"), "");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("quotaFiles"), "5x0");  // the letter is refused
        QTest::keyClicks(dialog->findChild<QLineEdit*>("downloadRate"), "512");
        QVERIFY(dialog->hasUnsavedChanges());
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "bob", "qb"), std::nullopt);
        QCOMPARE(profileKey(run.profile(), "bob", "qf"), std::optional<std::string>("50"));
        QCOMPARE(profileKey(run.profile(), "bob", "dlr"), std::optional<std::string>("512"));
        QCOMPARE(profileKey(run.profile(), "bob", "ulr"), std::nullopt);
    }

    void noLimitDeletesTheLimit() {
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        select(window, "bob");
        press(window, "edit");
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QSpinBox*>("limit")->isEnabled());
        click(*dialog, "noLimit");
        QVERIFY(!dialog->findChild<QSpinBox*>("limit")->isEnabled());
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "bob", "users"), std::optional<std::string>());
        QCOMPARE(profileKey(run.profile(), "bob", "pass"), kBobHash);
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << QMessageBox::Yes << true;
        QTest::newRow("no") << QMessageBox::No << false;
    }
    void deleteAsksFirst() {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, deleted);
        EditorRun run({{"bob", bob()}, {"eve", {.users = 2}}});
        auto& window = run.window;
        writeBytes(run.text(), "before\r\n");
        select(window, "bob");
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> confirm(answerBox(box, answer));
            press(window, "delete");
            QVERIFY(confirm.seen());
        }
        QCOMPARE(box.text, QString("Are you sure you wish to delete user \"bob\"?"));
        QCOMPARE(box.title, QString("Warning"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(userExists(run.profile(), "bob"), !deleted);
        QCOMPARE(listed(window), deleted ? QStringList{"eve"} : (QStringList{"bob", "eve"}));
        QVERIFY(userExists(run.profile(), "eve"));
        QCOMPARE(readBytes(run.text()), std::string("before\r\n"));  // rewritten only by a save
    }

    void existingNameIsRefused_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("add") << "add";
        QTest::newRow("copy") << "copy";
    }
    void existingNameIsRefused() {
        QFETCH(QString, button);
        EditorRun run({{"bob", bob()}, {"eve", {.users = 2}}});
        auto& window = run.window;
        const QStringList eveBefore = entryKeys(run.profile(), "eve");
        select(window, "bob");
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> refusal(answerBox(box, QMessageBox::Cancel));
            QVERIFY(!openNamed(window, button.toLatin1().constData(), "eve"));
            QVERIFY(refusal.seen());
        }
        QCOMPARE(box.text, QString("User \"eve\" already exists."));
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
        QVERIFY(window.userDialogs().empty());
        QCOMPARE(entryKeys(run.profile(), "eve"), eveBefore);
    }

    void passwordDialogChecksBothFields_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("verification");
        QTest::addColumn<QString>("refusal");
        const QString empty = "Both The password and verification fields must be filled in to proceed.";
        const QString differ = "Password and Verification are different.";
        QTest::newRow("both empty") << "" << "" << empty;
        QTest::newRow("no verification") << "secret" << "" << empty;
        QTest::newRow("no password") << "" << "secret" << empty;
        QTest::newRow("case differs") << "secret" << "Secret" << differ;
        QTest::newRow("19th character differs") << "abcdefghijklmnopqrXtail" << "abcdefghijklmnopqrYtail" << differ;
        QTest::newRow("differs after 19 characters") << "abcdefghijklmnopqrsXYZ" << "abcdefghijklmnopqrsABC" << differ;
        QTest::newRow("127 characters") << QString(126, 'x') + "y" << QString(126, 'x') + "y" << "";
        QTest::newRow("UTF-8") << QString::fromUtf8("p\xc3\xa4ss \xe2\x82\xac") << QString::fromUtf8("p\xc3\xa4ss \xe2\x82\xac") << "";
        QTest::newRow("equal") << "secret" << "secret" << "";
    }
    void passwordDialogChecksBothFields() {
        QFETCH(QString, password);
        QFETCH(QString, verification);
        QFETCH(QString, refusal);
        PasswordDialog dialog(HashChoice::yescrypt, nullptr);
        dialog.show();
        // Qt Test types ASCII keys only: other text goes in as an input method would put it.
        for (const auto& [field, text] : {std::pair{"password", password}, std::pair{"verify", verification}}) {
            auto* edit = dialog.findChild<QLineEdit*>(field);
            const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
            ascii ? QTest::keyClicks(edit, text) : edit->insert(text);
        }
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> error(answerBox(box, QMessageBox::Ok), refusal.isEmpty() ? 300 : 5000);
            clickDialogButton(dialog, QDialogButtonBox::Ok);
            QCOMPARE(error.seen(), !refusal.isEmpty());
        }
        if (refusal.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // Every character counts, as the UTF-8 bytes a client sends.
            QVERIFY(dialog.hash().starts_with("$y$"));
            QVERIFY(passwordMatches(password.toStdString(), dialog.hash()));
            QVERIFY(!passwordMatches(password.chopped(1).toStdString(), dialog.hash()));
            return;
        }
        QCOMPARE(box.text, refusal);
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(dialog.isVisible());  // stays open for another try
    }

    // The obvious-fault case: "Normal" with no password given would store nothing usable.
    void normalWithoutPasswordCannotBeSaved() {
        EditorRun run;
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "dave");
        QVERIFY(dialog);
        BoxSeen warning;
        {
            ModalWatcher<PasswordDialog> cancel([](PasswordDialog* d) { clickDialogButton(*d, QDialogButtonBox::Cancel); });
            ModalWatcher<QMessageBox> box(answerBox(warning, QMessageBox::Ok));
            click(*dialog, "normal");
            QVERIFY(cancel.seen() && box.seen());
        }
        QCOMPARE(warning.text, QString("No password has been set."));
        QCOMPARE(warning.title, QString("Warning"));
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QCOMPARE(warning.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(dialog->findChild<QPushButton*>("change")->isEnabled());

        click(*dialog, "limited");
        BoxSeen refusal;
        {
            ModalWatcher<QMessageBox> box(answerBox(refusal, QMessageBox::Ok));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(box.seen());
        }
        QCOMPARE(refusal.text, QString("No password has been set."));
        QVERIFY(dialog->isVisible());
        QVERIFY(!userExists(run.profile(), "dave"));

        // "Change" gives the missing password; now the save goes through.
        {
            ModalWatcher<PasswordDialog> password(typePassword("pw", "pw"));
            QTest::mouseClick(dialog->findChild<QPushButton*>("change"), Qt::LeftButton);
            QVERIFY(password.seen());
        }
        QVERIFY(saveQuietly(*dialog));
        QVERIFY(passwordMatches("pw", profileKey(run.profile(), "dave", "pass").value_or("")));
        QCOMPARE(profileKey(run.profile(), "dave", "users"), std::optional<std::string>("1"));
    }

    // An account open to anyone is never made by accident: Add asks for a password, and
    // "None" is saved only after a question answered Yes.
    void addCannotSaveAnOpenAccountWithoutTheExplicitChoice() {
        EditorRun run;
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "eve");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QRadioButton*>("normal")->isChecked());
        QTest::keyClicks(dialog->findChild<QLineEdit*>("root"), "c:\\ftp");
        BoxSeen box;
        QVERIFY(saveAnswering(*dialog, QMessageBox::Ok, box));
        QCOMPARE(box.text, QString("No password has been set."));
        QVERIFY(!userExists(run.profile(), "eve"));

        click(*dialog, "none");
        QVERIFY(saveAnswering(*dialog, QMessageBox::No, box));
        QCOMPARE(box.text, QString("User \"eve\" has no password: anyone can log in under this name with any password. "
                                   "Save it without a password?"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        QVERIFY(dialog->isVisible());
        QVERIFY(!userExists(run.profile(), "eve"));

        QVERIFY(saveAnswering(*dialog, QMessageBox::Yes, box));
        QVERIFY(userExists(run.profile(), "eve"));
        QCOMPARE(profileKey(run.profile(), "eve", "pass"), std::nullopt);

        // An existing user saved without a password is asked about as well.
        select(window, "eve");
        press(window, "edit");
        dialog = dialogFor(window, "eve");
        QVERIFY(dialog);
        QVERIFY(saveAnswering(*dialog, QMessageBox::No, box));
        QVERIFY(dialog->isVisible());
    }

    // A profile that keeps the classic hash gets it from the editor too.
    void hashDesKeepsTheEditorOnTheClassicHash() {
        EditorRun run({{"bob", bob()}}, [](const std::string& profile) { writeHashChoice(profile, HashChoice::des); });
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "fred");
        QVERIFY(dialog);
        giveNewPassword(*dialog, "secret");
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "fred", "pass"), cryptHash("secret", passwordSalt));
    }

    void emailThenNormalBringsTheHeldHashBack_data() {
        QTest::addColumn<bool>("backToNormal");
        QTest::addColumn<QString>("stored");
        QTest::newRow("e-mail then normal") << true << QString::fromStdString(kBobHash);
        QTest::newRow("e-mail") << false << "eml";
    }
    void emailThenNormalBringsTheHeldHashBack() {
        QFETCH(bool, backToNormal);
        QFETCH(QString, stored);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        select(window, "bob");
        press(window, "edit");
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        click(*dialog, "email");
        QVERIFY(!dialog->findChild<QPushButton*>("change")->isEnabled());
        if (backToNormal) {
            // No password dialog may appear: the page still holds the hash.
            ModalWatcher<QWidget> nothing(dismiss, 300);
            click(*dialog, "normal");
            QTest::qWait(400);
            QVERIFY(!nothing.seen());
        }
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "bob", "pass"), stored.toStdString());
    }

    void listEditorsKeepEmptyEntries() {
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        select(window, "bob");
        auto* users = window.findChild<QListWidget*>("users");
        QTest::mouseDClick(users->viewport(), Qt::LeftButton, {}, users->visualItemRect(users->item(0)).center());
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QCOMPARE(window.userDialogs().size(), std::size_t{1});  // a double click edits once
        // Only empty lines: the list goes.
        QPlainTextEdit* writeable = listEditor(*dialog, "writeable", "allowed");
        QTest::keyClick(writeable, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(writeable, Qt::Key_Delete);
        typeLines(writeable, {"", "", ""});
        // Typed case is kept.
        typeLines(listEditor(*dialog, "uploadable", "allowed"), {"/C/Mixed/Case"});
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "bob", "rd"), std::optional<std::string>("/c/ftp/pub::/c/ftp/bob"));
        QCOMPARE(profileKey(run.profile(), "bob", "wd"), std::optional<std::string>());
        QCOMPARE(profileKey(run.profile(), "bob", "ud"),
                 std::optional<std::string>("/c/ftp/bob/in:/C/Mixed/Case"));
    }

    void overlongListIsNotSaved() {
        EditorRun run;
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "long");
        QVERIFY(dialog);
        giveNewPassword(*dialog, "pw");
        listEditor(*dialog, "writeable", "excepted")->setPlainText(QString(4096, 'x'));
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> warning(answerBox(box, QMessageBox::Ok));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(warning.seen());
        }
        QCOMPARE(box.text, QString("The list \"Can't write to\" holds more than 4095 characters."));
        QVERIFY(dialog->isVisible());
        QVERIFY(!userExists(run.profile(), "long"));
        listEditor(*dialog, "writeable", "excepted")->setPlainText(QString(4095, 'x') + "\n\n");
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "long", "wd^"), std::string(4095, 'x'));
    }

    // Another profile taken into use with dialogs open: each changed dialog is asked about and
    // saved to the profile it came from, never onto the new profile's user of the same name;
    // the unchanged ones close. Cancel keeps the old profile and every dialog.
    void switchingTheProfileAsksAboutEachChangedDialog_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("save") << QMessageBox::Save;
        QTest::newRow("discard") << QMessageBox::Discard;
        QTest::newRow("cancel") << QMessageBox::Cancel;
    }
    void switchingTheProfileAsksAboutEachChangedDialog() {
        QFETCH(QMessageBox::StandardButton, answer);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        const std::string second = run.path("second.ini");
        saveUserEntry(second, "bob", {.password = std::string("secondhash"), .users = 1});
        saveUserEntry(second, "zoe", {.users = 1});
        const QStringList secondBob = entryKeys(second, "bob");
        QVERIFY(QTest::qWaitForWindowActive(&window));
        select(window, "bob");
        press(window, "edit");
        QPointer<UserDialog> bobDialog(dialogFor(window, "bob"));
        QPointer<UserDialog> eveDialog(openNamed(window, "add", "eve"));
        QVERIFY(bobDialog && eveDialog);
        click(*bobDialog, "email");

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> ask(answerBox(box, answer));
            QVERIFY(chooseFile(window, Qt::Key_I, second));
            QVERIFY(ask.seen());
        }
        settle();
        QCOMPARE(box.text, QString("Do you wish to save the changes to user \"bob\"?"));
        QCOMPARE(entryKeys(second, "bob"), secondBob);
        QCOMPARE(profileKey(run.profile(), "bob", "pass"),
                 std::optional<std::string>(answer == QMessageBox::Save ? "eml" : kBobHash));
        if (answer == QMessageBox::Cancel) {
            QCOMPARE(window.paths().profile, run.profile());
            QVERIFY(bobDialog && bobDialog->isVisible() && eveDialog && eveDialog->isVisible());
            return;
        }
        QCOMPARE(window.paths().profile, second);
        QCOMPARE(window.findChild<PathField*>("profilePath")->path(), QString::fromStdString(second));
        QCOMPARE(listed(window), (QStringList{"bob", "zoe"}));  // the new file's users, at once
        QVERIFY(window.userDialogs().empty());
        QVERIFY(!userExists(second, "eve") && !userExists(run.profile(), "eve"));
        // A save writes the text file from the profile it saved to.
        if (answer == QMessageBox::Save) QCOMPARE(readBytes(run.text()).substr(0, 13), std::string("user:bob:eml:"));
    }

    // The INI file chosen cannot be the text file: the next save would cut it to nothing.
    void profileChoiceRefusesTheTextFile() {
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        writeBytes(run.text(), "user:bob::\r\n\r\n");
        QVERIFY(QTest::qWaitForWindowActive(&window));
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> refused(answerBox(box, QMessageBox::Ok));
            QVERIFY(chooseFile(window, Qt::Key_I, run.text()));
            QVERIFY(refused.seen());
        }
        QCOMPARE(box.text, QString("\"%1\" is the current text file and cannot be the INI file.")
                               .arg(QString::fromStdString(run.text())));
        QCOMPARE(window.paths().profile, run.profile());
        QCOMPARE(readBytes(run.text()), std::string("user:bob::\r\n\r\n"));
    }

    void textFileChoiceChangesOnlyThePath() {
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        const std::string other = run.path("other.vlm");
        QVERIFY(QTest::qWaitForWindowActive(&window));
        {
            ModalWatcher<QFileDialog> choose([&](QFileDialog* dialog) {
                acceptFileInDialog(dialog, QString::fromStdString(other));
            });
            QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY(choose.seen());
        }
        QCOMPARE(window.findChild<PathField*>("textPath")->path(), QString::fromStdString(other));
        QVERIFY(!QFile::exists(QString::fromStdString(other)));
        QCOMPARE(listed(window), QStringList{"bob"});
    }

    void menuPreferencesDoesNothingAndProductInformationShows() {
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        QAction* preferences = nullptr;
        QAction* information = nullptr;
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->text() == "&Preferences...") preferences = action;
            if (action->text() == "&Product information") information = action;
        }
        QVERIFY(preferences && information);
        {
            ModalWatcher<QWidget> nothing(dismiss, 300);
            preferences->trigger();
            QTest::qWait(400);
            QVERIFY(!nothing.seen());
        }
        QCOMPARE(listed(window), QStringList{"bob"});
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> about(answerBox(box, QMessageBox::Ok));
            information->trigger();
            QVERIFY(about.seen());
        }
        QCOMPARE(box.title, QString("Velmorad Editor"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!box.text.isEmpty());
    }

    void iconIsCompiledIn() {
        const QIcon icon = programIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}, {128, 128}}));
    }

    void notebookPagesAndMnemonics() {
        EditorRun run;
        auto& window = run.window;
        UserDialog* dialog = openNamed(window, "add", "kim");
        QVERIFY(dialog);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto* notebook = dialog->findChild<QTabWidget*>("notebook");
        auto* directories = dialog->findChild<QTabWidget*>("directoryTabs");
        auto* status = dialog->findChild<QLabel*>("status");
        QCOMPARE(notebook->tabPosition(), QTabWidget::East);
        QCOMPARE(notebook->currentIndex(), 0);
        QCOMPARE(status->text(), QString());

        QTest::keyClick(dialog, Qt::Key_D, Qt::AltModifier);
        QCOMPARE(notebook->currentWidget(), directories);
        QCOMPARE(status->text(), QString("Directories - Initial"));
        QTest::keyClick(dialog, Qt::Key_W, Qt::AltModifier);
        QCOMPARE(directories->currentIndex(), 2);
        QCOMPARE(status->text(), QString("Directories - Writeable"));
        QTest::keyClick(dialog, Qt::Key_U, Qt::AltModifier);
        QCOMPARE(status->text(), QString("Directories - Uploadable"));
        QTest::keyClick(dialog, Qt::Key_S, Qt::AltModifier);
        QCOMPARE(notebook->currentIndex(), 0);
    }
    // The text export cuts its file first: chosen as the text file, a database would be lost.
    void textFileChoiceRefusesDatabases_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the profile") << "velmorad.ini" << "\"%1\" is the current INI file and cannot be the text file.";
        QTest::newRow("the profile by a link") << "link.ini"
                                               << "\"%1\" is the current INI file and cannot be the text file.";
        QTest::newRow("the profile by a detour") << "sub/../velmorad.ini"
                                                 << "\"%1\" is the current INI file and cannot be the text file.";
        QTest::newRow("another database") << "other.vlm" << "\"%1\" is a database and cannot be the text file.";
    }
    void textFileChoiceRefusesDatabases() {
        QFETCH(QString, chosen);
        QFETCH(QString, refusal);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        QVERIFY(QDir(run.dir.path()).mkdir("sub"));
        QVERIFY(QFile::link(QString::fromStdString(run.profile()), QString::fromStdString(run.path("link.ini"))));
        saveUserEntry(run.path("other.vlm"), "zoe", {.users = 1});
        const std::string chosenPath = run.path(chosen.toLatin1().constData());
        const std::string profileBefore = readBytes(run.profile());
        const std::string otherBefore = readBytes(run.path("other.vlm"));
        QVERIFY(QTest::qWaitForWindowActive(&window));

        BoxSeen box;
        QString delivered;
        {
            ModalWatcher<QMessageBox> refused(answerBox(box, QMessageBox::Ok));
            QVERIFY(chooseFile(window, Qt::Key_T, chosenPath, &delivered));
            QVERIFY(refused.seen());
        }
        // Cleaned by Qt or not, the path names the file the test chose.
        QCOMPARE(QFileInfo(delivered).canonicalFilePath(),
                 QFileInfo(QString::fromStdString(chosenPath)).canonicalFilePath());
        QCOMPARE(box.text, refusal.arg(delivered));
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(window.paths().text, run.text());
        QCOMPARE(readBytes(run.profile()), profileBefore);
        QCOMPARE(readBytes(run.path("other.vlm")), otherBefore);

        // The next save writes the text file still in use, and the profile keeps its users.
        select(window, "bob");
        press(window, "edit");
        QVERIFY(dialogFor(window, "bob") && saveQuietly(*dialogFor(window, "bob")));
        QVERIFY(QString::fromStdString(readBytes(run.text())).startsWith("user:bob:"));
        QCOMPARE(entryKeys(run.profile(), "bob").first(), "pass=" + QString::fromStdString(kBobHash));
        QCOMPARE(readBytes(run.path("other.vlm")), otherBefore);
    }

    // Text files given at start that a save cannot or must not write: refused where they are
    // databases, and every save reports in the status bar, without a box, that the entry was
    // saved but the text file was not written.
    // Said in a box with its reason, and kept in the status bar until a save writes the file.
    void unwrittenTextFileIsReported_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("startRefusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("directory missing") << "missing/TRUSERS.VLM" << "" << "No such file or directory";
        QTest::newRow("a directory") << "." << "" << "Is a directory";
        QTest::newRow("the profile (-T as -I)") << "velmorad.ini"
                                                << "\"%1\" is the current INI file and cannot be the text file."
                                                << "it is the INI file";
        QTest::newRow("another database") << "other.vlm" << "\"%1\" is a database and cannot be the text file."
                                          << "it is a database";
    }
    void unwrittenTextFileIsReported() {
        QFETCH(QString, text);
        QFETCH(QString, startRefusal);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const std::string textPath = dir.filePath(text).toStdString();
        const std::string other = dir.filePath("other.vlm").toStdString();
        saveUserEntry(other, "zoe", {.users = 1});
        const std::string otherBefore = readBytes(other);
        const std::string profile = dir.filePath("velmorad.ini").toStdString();
        saveUserEntry(profile, "bob", bob());
        EditorRun run({}, {}, EditorPaths{profile, textPath});
        auto& window = run.window;

        BoxSeen box;
        {
            ModalWatcher<QMessageBox> refused(answerBox(box, QMessageBox::Ok), startRefusal.isEmpty() ? 300 : 5000);
            window.checkStartFiles();
            QCOMPARE(refused.seen(), !startRefusal.isEmpty());
        }
        if (!startRefusal.isEmpty()) QCOMPARE(box.text, startRefusal.arg(QString::fromStdString(textPath)));

        auto* statusBar = window.findChild<QStatusBar*>("statusBar");
        QVERIFY(statusBar->currentMessage().isEmpty());
        UserDialog* dialog = openNamed(window, "add", "eve");
        QVERIFY(dialog);
        click(*dialog, "email");
        BoxSeen notice;
        QVERIFY(saveAnswering(*dialog, QMessageBox::Ok, notice));
        QCOMPARE(profileKey(profile, "eve", "pass"), std::optional<std::string>("eml"));
        QCOMPARE(entryKeys(profile, "bob").first(), "pass=" + QString::fromStdString(kBobHash));
        QCOMPARE(readBytes(other), otherBefore);
        const QString unwritten = QString("Text file \"%1\" could not be written: %2.").arg(QString::fromStdString(textPath), reason);
        QCOMPARE(notice.text, unwritten);
        QCOMPARE(notice.icon, QMessageBox::Warning);
        QCOMPARE(statusBar->currentMessage(), unwritten);

        // A text file that can be written clears the report at the next save.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(chooseFile(window, Qt::Key_T, run.text()));
        select(window, "eve");
        press(window, "edit");
        QVERIFY(saveQuietly(*dialogFor(window, "eve")));
        QVERIFY(statusBar->currentMessage().isEmpty());
        QCOMPARE(readBytes(run.text()).substr(0, 9), std::string("user:bob:"));
    }

    // A profile that cannot be read is named at start and when it is chosen; a save writes no
    // text file from it.
    void unreadableProfileIsNamed_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("at start") << true;
        QTest::newRow("chosen") << false;
    }
    void unreadableProfileIsNamed() {
        QFETCH(bool, atStart);
        QTemporaryDir dir;
        const std::string damaged = dir.filePath("text.ini").toStdString();
        writeBytes(damaged, "[Ubob]\npass=x\n");
        const std::string text = dir.filePath("t.vlm").toStdString();
        writeBytes(text, "kept");
        EditorRun run({{"bob", bob()}}, {}, atStart ? std::optional(EditorPaths{damaged, text}) : std::nullopt);
        auto& window = run.window;
        QVERIFY(QTest::qWaitForWindowActive(&window));
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> refused(answerBox(box, QMessageBox::Ok));
            if (atStart) window.checkStartFiles();
            else QVERIFY(chooseFile(window, Qt::Key_I, damaged));
            QVERIFY(refused.seen());
        }
        QCOMPARE(box.text, QString("User file \"%1\" cannot be read: file is not a database.")
                               .arg(QString::fromStdString(damaged)));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(listed(window), QStringList());
        QCOMPARE(readBytes(damaged), std::string("[Ubob]\npass=x\n"));
        QCOMPARE(readBytes(text), std::string("kept"));
    }

    // A profile that is not there is created only when the administrator says so, at start,
    // when it is chosen, and at a save.
    void missingProfileIsCreatedOnlyWhenConfirmed_data() {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("start, yes") << true << QMessageBox::Yes;
        QTest::newRow("start, no") << true << QMessageBox::No;
        QTest::newRow("chosen, yes") << false << QMessageBox::Yes;
        QTest::newRow("chosen, no") << false << QMessageBox::No;
    }
    void missingProfileIsCreatedOnlyWhenConfirmed() {
        QFETCH(bool, atStart);
        QFETCH(QMessageBox::StandardButton, answer);
        QTemporaryDir dir;
        const std::string missing = dir.filePath("new.ini").toStdString();
        EditorRun run({{"bob", bob()}}, {}, atStart ? std::optional(EditorPaths{missing, dir.filePath("t.vlm").toStdString()})
                                                    : std::nullopt);
        auto& window = run.window;
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!QFile::exists(QString::fromStdString(missing)));  // the window alone creates nothing
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> question(answerBox(box, answer));
            if (atStart) window.checkStartFiles();
            else QVERIFY(chooseFile(window, Qt::Key_I, missing));
            QVERIFY(question.seen());
        }
        QCOMPARE(box.text, QString("Create new user file \"%1\"?").arg(QString::fromStdString(missing)));
        QCOMPARE(box.title, QString("Warning"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        const bool created = answer == QMessageBox::Yes;
        QCOMPARE(QFile::exists(QString::fromStdString(missing)), created);
        // Declined when chosen, the profile in use stays; declined at start, the path stays.
        const bool switched = atStart || created;
        QCOMPARE(window.paths().profile, switched ? missing : run.profile());
        QCOMPARE(listed(window), switched ? QStringList() : QStringList{"bob"});
        if (!switched || created) return;

        // Declined at start: a save asks again, and No keeps the entry in its dialog.
        UserDialog* dialog = openNamed(window, "add", "eve");
        QVERIFY(dialog);
        click(*dialog, "email");
        {
            ModalWatcher<QMessageBox> again(answerBox(box, QMessageBox::No));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(again.seen());
        }
        QVERIFY(dialog->isVisible());
        QVERIFY(!QFile::exists(QString::fromStdString(missing)));
        {
            ModalWatcher<QMessageBox> yes(answerBox(box, QMessageBox::Yes));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(yes.seen());
        }
        QCOMPARE(profileKey(missing, "eve", "pass"), std::optional<std::string>("eml"));
        QCOMPARE(listed(window), QStringList{"eve"});
    }

    // Copy, Edit and Delete always act on a user that is visibly selected, or are greyed out.
    void selectionFollowsStartSaveAndDelete() {
        EditorRun run({{"eve", {.users = 2}}, {"bob", bob()}});
        auto& window = run.window;
        QCOMPARE(selected(window), QStringList{"bob"});
        QCOMPARE(selectionButtonsEnabled(window), std::optional(true));

        // Enter edits the user selected at start.
        QTest::keyClick(window.findChild<QListWidget*>("users"), Qt::Key_Return);
        QVERIFY(dialogFor(window, "bob"));
        dialogFor(window, "bob")->discardUser();

        UserDialog* dialog = openNamed(window, "add", "carl");
        QVERIFY(dialog);
        click(*dialog, "email");
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(selected(window), QStringList{"carl"});

        BoxSeen box;
        {
            ModalWatcher<QMessageBox> confirm(answerBox(box, QMessageBox::Yes));
            press(window, "delete");
            QVERIFY(confirm.seen());
        }
        QVERIFY(!userExists(run.profile(), "carl"));
        QVERIFY(selected(window).isEmpty());
        QCOMPARE(selectionButtonsEnabled(window), std::optional(false));
        // A second Delete+Yes cannot reach the neighbour.
        {
            ModalWatcher<QMessageBox> none(answerBox(box, QMessageBox::Yes), 300);
            window.findChild<QPushButton*>("delete")->click();
            QTest::qWait(400);
            QVERIFY(!none.seen());
        }
        QCOMPARE(listed(window), (QStringList{"bob", "eve"}));

        select(window, "eve");
        QCOMPARE(selectionButtonsEnabled(window), std::optional(true));
    }

    void emptyProfileGreysOutTheSelectionButtons() {
        EditorRun run;
        QVERIFY(selected(run.window).isEmpty());
        QCOMPARE(selectionButtonsEnabled(run.window), std::optional(false));
    }

    // A database profile's password never reaches the screen: not in the path field, its tip
    // or its full text under the focus. (Nothing listens on port 1: the list stays empty.)
    void databasePasswordIsNotShown() {
        EditorRun run;
        MainWindow window({"postgresql://velm:s3cret-pw@127.0.0.1:1/velmora", run.text()});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* field = window.findChild<PathField*>("profilePath");
        QCOMPARE(field->path(), QString("postgresql://velm:***@127.0.0.1:1/velmora"));
        QTest::keyClick(&window, Qt::Key_I, Qt::AltModifier);
        QVERIFY(field->hasFocus());
        for (const QString& shown : {field->text(), field->toolTip(), field->path()})
            QVERIFY2(!shown.contains("s3cret"), qPrintable(shown));
    }

    // Long paths lose their middle, never the file name; in the focused field they are whole.
    void pathFieldsElideInTheMiddle() {
        EditorRun run;
        QString deep = run.dir.path();
        for (char letter : {'a', 'b', 'c'}) deep += "/" + QString(120, QChar(letter));
        QVERIFY(QDir().mkpath(deep));
        const QString profile = deep + "/velmorad.ini";
        QVERIFY(createProfile(profile.toStdString()));
        MainWindow window({profile.toStdString(), run.text()});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* field = window.findChild<PathField*>("profilePath");
        QCOMPARE(field->path(), profile);
        QCOMPARE(field->toolTip(), profile);
        QVERIFY(field->text().contains(QChar(0x2026)));
        QVERIFY(field->text().endsWith("/velmorad.ini"));
        QVERIFY(field->text().startsWith(profile.left(5)));
        QVERIFY(field->fontMetrics().horizontalAdvance(field->text()) <= field->contentsRect().width());

        QTest::keyClick(&window, Qt::Key_I, Qt::AltModifier);
        QVERIFY(field->hasFocus());
        QCOMPARE(field->text(), profile);
        window.findChild<QListWidget*>("users")->setFocus();
        QVERIFY(field->text().contains(QChar(0x2026)));

        // Widened until the path fits, it is shown whole.
        window.resize(field->fontMetrics().horizontalAdvance(profile) + 400, window.height());
        QTRY_COMPARE(field->text(), profile);
    }

    // Exit, or closing the main window, with a dialog holding unsaved changes asks first.
    void exitAsksAboutUnsavedChanges_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("save") << QMessageBox::Save;
        QTest::newRow("discard") << QMessageBox::Discard;
        QTest::newRow("cancel") << QMessageBox::Cancel;
    }
    void exitAsksAboutUnsavedChanges() {
        QFETCH(QMessageBox::StandardButton, answer);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        press(window, "edit");
        QPointer<UserDialog> dialog(dialogFor(window, "bob"));
        QVERIFY(dialog);
        replaceText(dialog->findChild<QLineEdit*>("root"), "/c/elsewhere");
        QAction* exit = nullptr;
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text() == "E&xit") exit = action;
        QVERIFY(exit);

        BoxSeen box;
        {
            ModalWatcher<QMessageBox> ask(answerBox(box, answer));
            exit->trigger();
            QVERIFY(ask.seen());
        }
        settle();
        QCOMPARE(box.text, QString("Do you wish to save the changes to user \"bob\"?"));
        QCOMPARE(box.title, QString("Warning"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        const bool cancelled = answer == QMessageBox::Cancel;
        QCOMPARE(window.isVisible(), cancelled);
        QCOMPARE(!dialog.isNull() && dialog->isVisible(), cancelled);
        QCOMPARE(profileKey(run.profile(), "bob", "rt"),
                 std::optional<std::string>(answer == QMessageBox::Save ? "/c/elsewhere" : "/c/ftp/bob"));
        QCOMPARE(QFile::exists(QString::fromStdString(run.text())), answer == QMessageBox::Save);
    }

    // Only a dialog whose save would change something asks: an untouched edit or an untouched
    // blank new user would write nothing, while an untouched copy would create a user.
    void exitAsksOnlyWhereASaveWouldWrite_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("asks");
        QTest::newRow("untouched edit") << "edit" << false;
        QTest::newRow("untouched add") << "add" << false;
        QTest::newRow("untouched copy") << "copy" << true;
    }
    void exitAsksOnlyWhereASaveWouldWrite() {
        QFETCH(QString, button);
        QFETCH(bool, asks);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        if (button == "edit") press(window, "edit");
        else QVERIFY(openNamed(window, button.toLatin1().constData(), "newbie"));
        QCOMPARE(window.userDialogs().size(), std::size_t{1});
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> ask(answerBox(box, QMessageBox::Discard), asks ? 5000 : 300);
            QVERIFY(window.close());
            QCOMPARE(ask.seen(), asks);
        }
        QVERIFY(window.userDialogs().empty());
        QVERIFY(!userExists(run.profile(), "newbie"));
    }

    // Each modified dialog is asked about in turn; Cancel at the second keeps it and the
    // program, after the first was saved.
    void exitAsksPerDialog() {
        EditorRun run({{"bob", bob()}, {"eve", {.users = 2}}});
        auto& window = run.window;
        for (const char* name : {"bob", "eve"}) {
            select(window, name);
            press(window, "edit");
            click(*dialogFor(window, name), "email");
        }
        QStringList asked;
        std::unique_ptr<ModalWatcher<QMessageBox>> second;
        {
            ModalWatcher<QMessageBox> first([&](QMessageBox* box) {
                asked << box->text();
                // The next box opens once this one is answered.
                second = std::make_unique<ModalWatcher<QMessageBox>>([&](QMessageBox* next) {
                    asked << next->text();
                    next->button(QMessageBox::Cancel)->click();
                });
                box->button(QMessageBox::Save)->click();
            });
            QVERIFY(!window.close());
            QVERIFY(first.seen() && second && second->seen());
        }
        settle();
        QCOMPARE(asked, (QStringList{"Do you wish to save the changes to user \"bob\"?",
                                     "Do you wish to save the changes to user \"eve\"?"}));
        QVERIFY(window.isVisible());
        QCOMPARE(profileKey(run.profile(), "bob", "pass"), std::optional<std::string>("eml"));
        QCOMPARE(profileKey(run.profile(), "eve", "pass"), std::optional<std::string>());
        QCOMPARE(window.userDialogs().size(), std::size_t{1});
        QCOMPARE(window.userDialogs().front()->userName(), std::string("eve"));
    }

    // What the limit field shows when the dialog saves is what is saved.
    void limitFieldSavesWhatItShows_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shownAfterEnter");
        QTest::addColumn<QString>("saved");
        QTest::newRow("0 is refused as typed") << "0" << "" << "3";
        QTest::newRow("emptied, Enter brings the value back") << "" << "3" << "3";
        QTest::newRow("25") << "25" << "" << "25";
    }
    void limitFieldSavesWhatItShows() {
        QFETCH(QString, typed);
        QFETCH(QString, shownAfterEnter);
        QFETCH(QString, saved);
        EditorRun run({{"bob", bob()}});
        press(run.window, "edit");
        UserDialog* dialog = dialogFor(run.window, "bob");
        QVERIFY(dialog);
        auto* limit = dialog->findChild<QSpinBox*>("limit");
        limit->setFocus();
        // Typed over the selected value, as a person replaces it.
        QTest::keyClick(limit, Qt::Key_A, Qt::ControlModifier);
        if (typed.isEmpty()) QTest::keyClick(limit, Qt::Key_Delete);
        QTest::keyClicks(limit, typed);
        if (typed == "0") QCOMPARE(limit->text(), QString("3"));
        QTest::keyClick(limit, Qt::Key_Return);
        if (!shownAfterEnter.isEmpty()) {
            // The first Enter only showed the value again; the second saves it.
            QVERIFY(dialog->isVisible());
            QVERIFY(!userExists(run.profile(), "bob") || profileKey(run.profile(), "bob", "users") == "3");
            QCOMPARE(limit->text(), shownAfterEnter);
            QTest::keyClick(limit, Qt::Key_Return);
        }
        settle();
        QVERIFY(run.window.userDialogs().empty());
        QCOMPARE(profileKey(run.profile(), "bob", "users"), saved.toStdString());
    }

    // Tab enters each group of radio buttons at its checked button.
    void tabLandsOnTheCheckedRadioButton_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<long>("users");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QStringList>("reached");
        QTest::newRow("normal, limited") << QString::fromStdString(kBobHash) << 3L << QStringList{}
                                         << QStringList{"normal", "limited"};
        QTest::newRow("e-mail, no limit") << "eml" << 0L << QStringList{} << QStringList{"email", "noLimit"};
        QTest::newRow("after clicks") << "eml" << 4L << QStringList{"none", "noLimit"}
                                      << QStringList{"none", "noLimit"};
    }
    void tabLandsOnTheCheckedRadioButton() {
        QFETCH(QString, password);
        QFETCH(long, users);
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, reached);
        EditorRun run({{"bob", {.password = password.toStdString(), .users = users}}});
        press(run.window, "edit");
        UserDialog* dialog = dialogFor(run.window, "bob");
        QVERIFY(dialog);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        for (const QString& name : clicks) click(*dialog, name.toLatin1().constData());
        dialog->findChild<QTabWidget*>("notebook")->tabBar()->setFocus();
        QStringList radios;
        for (int step = 0; step < 12; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (auto* radio = qobject_cast<QRadioButton*>(QApplication::focusWidget()))
                if (!radios.contains(radio->objectName())) radios << radio->objectName();
        }
        QCOMPARE(radios, reached);
    }

    // User dialogs open beside the main window, each stepped from the one before, and none
    // is tied above the main window, so the main window can be raised over them.
    void userDialogsCascadeBesideAFreeMainWindow() {
        EditorRun run({{"bob", bob()}, {"eve", {.users = 2}}});
        auto& window = run.window;
        window.move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const char* name : {"bob", "eve"}) {
            select(window, name);
            press(window, "edit");
        }
        const std::vector<UserDialog*> dialogs = window.userDialogs();
        QCOMPARE(dialogs.size(), std::size_t{2});
        for (UserDialog* dialog : dialogs) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QCOMPARE(dialog->parentWidget(), nullptr);
            QCOMPARE(dialog->windowHandle()->transientParent(), nullptr);
        }
        const QRect screen = window.screen()->availableGeometry();
        const QPoint first = dialogs[0]->frameGeometry().topLeft();
        const QPoint second = dialogs[1]->frameGeometry().topLeft();
        QVERIFY(first != second);
        QVERIFY(screen.contains(dialogs[0]->frameGeometry().topLeft()));
        if (window.frameGeometry().width() + dialogs[0]->frameGeometry().width() <= screen.width())
            QVERIFY(!dialogs[0]->frameGeometry().intersects(window.frameGeometry()));
        // Stepped down, so each title bar stays in sight; sideways too where the screen allows.
        QVERIFY(second.y() > first.y());
        QVERIFY(second.x() >= first.x());
    }

    // Edit of a user whose dialog is open brings that dialog forward: two dialogs of one user
    // would each save what they read, the later undoing the earlier.
    void oneDialogPerUser() {
        EditorRun run({{"bob", bob()}, {"eve", {.users = 2}}});
        auto& window = run.window;
        select(window, "bob");
        press(window, "edit");
        UserDialog* first = dialogFor(window, "bob");
        QVERIFY(first);
        click(*first, "limited");
        QTest::keyClick(first->findChild<QSpinBox*>("limit"), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(first->findChild<QSpinBox*>("limit"), "7");
        select(window, "bob");
        press(window, "edit");
        QCOMPARE(window.userDialogs().size(), std::size_t{1});
        QCOMPARE(window.userDialogs().front(), first);
        QCOMPARE(first->findChild<QSpinBox*>("limit")->value(), 7);  // the values typed are still there
        select(window, "eve");
        press(window, "edit");
        QCOMPARE(window.userDialogs().size(), std::size_t{2});
    }

    // velmadm changes the user behind the open dialog: Save shows what changed and writes
    // only on Overwrite; Reload shows the stored values; Cancel keeps both as they are.
    void changeMadeMeanwhileIsShown_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("overwrite") << "Overwrite";
        QTest::newRow("reload") << "Reload";
        QTest::newRow("cancel") << "Cancel";
    }
    void changeMadeMeanwhileIsShown() {
        QFETCH(QString, answer);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        QPointer<UserDialog> dialog(editOf(window, "bob"));
        QVERIFY(dialog);
        replaceText(dialog->findChild<QLineEdit*>("root"), "/c/mine");
        QCOMPARE(velmadm(run, {"set", "bob", "users=9", "wd=/c/ftp/w"}), 0);
        const QStringList byVelmadm = entryKeys(run.profile(), "bob");

        BoxSeen box;
        QString details;
        {
            ModalWatcher<QMessageBox> conflict(answerBoxWith(box, answer, &details));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(conflict.seen());
        }
        settle();
        QCOMPARE(box.text, QString("User \"bob\" was changed in \"%1\" since this dialog read it: login limit, Can "
                                   "write to.\n\nOverwrite saves this dialog's values over those changes; Reload shows "
                                   "the stored values here in place of this dialog's.")
                               .arg(QString::fromStdString(run.profile())));
        QCOMPARE(details, QString("login limit: \"3\" -> \"9\"\nCan write to: \"/c/ftp/bob\" -> \"/c/ftp/w\""));
        if (answer == "Overwrite") {
            QVERIFY(!dialog);
            QCOMPARE(profileKey(run.profile(), "bob", "rt"), std::optional<std::string>("/c/mine"));
            QCOMPARE(profileKey(run.profile(), "bob", "users"), std::optional<std::string>("3"));
            QCOMPARE(profileKey(run.profile(), "bob", "wd"), std::optional<std::string>("/c/ftp/bob"));
            return;
        }
        QCOMPARE(entryKeys(run.profile(), "bob"), byVelmadm);
        QVERIFY(dialog && dialog->isVisible());
        if (answer == "Cancel") {
            QCOMPARE(dialog->findChild<QLineEdit*>("root")->text(), QString("/c/mine"));
            return;
        }
        QCOMPARE(dialog->findChild<QLineEdit*>("root")->text(), QString("/c/ftp/bob"));
        QCOMPARE(dialog->findChild<QSpinBox*>("limit")->value(), 9);
        QCOMPARE(listEditor(*dialog, "writeable", "allowed")->toPlainText(), QString("/c/ftp/w\n"));
        QVERIFY(!dialog->hasUnsavedChanges());
        // The reloaded dialog saves on top of what it now shows.
        replaceText(dialog->findChild<QLineEdit*>("root"), "/c/mine");
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(run.profile(), "bob", "rt"), std::optional<std::string>("/c/mine"));
        QCOMPARE(profileKey(run.profile(), "bob", "users"), std::optional<std::string>("9"));
    }

    // A user deleted after the list was read is not opened as a blank dialog, whose save would
    // bring the name back.
    void userGoneSinceTheListWasReadIsNotOpened() {
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        select(window, "bob");
        QCOMPARE(velmadm(run, {"delete", "bob"}), 0);
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> gone(answerBox(box, QMessageBox::Ok));
            press(window, "edit");
            QVERIFY(gone.seen());
        }
        QCOMPARE(box.text, QString("User \"bob\" is no longer in \"%1\".").arg(QString::fromStdString(run.profile())));
        QVERIFY(window.userDialogs().empty());
        QVERIFY(listed(window).isEmpty());
        QVERIFY(!userExists(run.profile(), "bob"));
    }

    // A user deleted behind the open dialog is not brought back unasked.
    void deletionMadeMeanwhileIsShown_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("re-create") << "Re-create";
        QTest::newRow("discard") << "Discard";
    }
    void deletionMadeMeanwhileIsShown() {
        QFETCH(QString, answer);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        QPointer<UserDialog> dialog(editOf(window, "bob"));
        QVERIFY(dialog);
        click(*dialog, "email");
        QCOMPARE(velmadm(run, {"delete", "bob"}), 0);
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> gone(answerBoxWith(box, answer));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(gone.seen());
        }
        settle();
        QCOMPARE(box.text, QString("User \"bob\" was deleted from \"%1\" since this dialog read it. Re-create it with "
                                   "this dialog's values, or discard them?")
                               .arg(QString::fromStdString(run.profile())));
        QVERIFY(!dialog);
        QCOMPARE(userExists(run.profile(), "bob"), answer == "Re-create");
        if (answer == "Re-create") QCOMPARE(profileKey(run.profile(), "bob", "pass"), std::optional<std::string>("eml"));
        QCOMPARE(listed(window), answer == "Re-create" ? QStringList{"bob"} : QStringList{});
    }

    // Delete of a user whose dialog is open asks about the dialog; the dialog cannot bring
    // the user back afterwards.
    void deleteAsksAboutTheOpenDialog_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("yes") << QMessageBox::Yes;
        QTest::newRow("no") << QMessageBox::No;
    }
    void deleteAsksAboutTheOpenDialog() {
        QFETCH(QMessageBox::StandardButton, answer);
        EditorRun run({{"bob", bob()}});
        auto& window = run.window;
        QPointer<UserDialog> dialog(editOf(window, "bob"));
        QVERIFY(dialog);
        replaceText(dialog->findChild<QLineEdit*>("root"), "/c/mine");
        window.activateWindow();
        select(window, "bob");
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> confirm(answerBox(box, answer));
            press(window, "delete");
            QVERIFY(confirm.seen());
        }
        settle();
        QCOMPARE(box.text, QString("User \"bob\" is open in a dialog. Delete the user and close the dialog without "
                                   "saving it?"));
        const bool deleted = answer == QMessageBox::Yes;
        QCOMPARE(userExists(run.profile(), "bob"), !deleted);
        QCOMPARE(!dialog.isNull() && dialog->isVisible(), !deleted);
        QVERIFY(window.userDialogs().size() == (deleted ? 0u : 1u));
        QCOMPARE(profileKey(run.profile(), "bob", "rt"), deleted ? std::nullopt : std::optional<std::string>("/c/ftp/bob"));
    }

    // A list stored longer than a program reads is marked where it is shown, and a save that
    // would cut it asks first, naming the list and the loss.
    void listReadCutIsMarkedAndSavedCutOnlyWhenConfirmed_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("keep it whole") << QMessageBox::No;
        QTest::newRow("save it cut") << QMessageBox::Yes;
    }
    void listReadCutIsMarkedAndSavedCutOnlyWhenConfirmed() {
        QFETCH(QMessageBox::StandardButton, answer);
        std::string longList;
        for (int i = 0; longList.size() < 5000; ++i) longList += (longList.empty() ? "" : ":") + ("/c/d" + std::to_string(1000 + i));
        longList.resize(5000);
        UserProfileEntry entry = bob();
        entry.read = longList;
        EditorRun run({{"bob", entry}});
        auto& window = run.window;
        QPointer<UserDialog> dialog(editOf(window, "bob"));
        QVERIFY(dialog);
        auto* note = dialog->findChild<ListPage*>("readable")->findChild<QLabel*>("allowedCut");
        QVERIFY(!note->isHidden());  // shown whenever its page is
        QCOMPARE(note->text(), QString("Stored with 5000 characters: only the first 4095 are shown, and a save keeps no more."));
        QVERIFY(dialog->findChild<ListPage*>("readable")->findChild<QLabel*>("exceptedCut")->isHidden());

        BoxSeen box;
        QVERIFY(saveAnswering(*dialog, answer, box));  // unchanged, as opened
        settle();
        QCOMPARE(box.text, QString("The list \"Can read from\" is stored with 5000 characters, of which only the "
                                   "first 4095 were read. Saving it would lose the last 905. Save it cut?"));
        const bool cut = answer == QMessageBox::Yes;
        QCOMPARE(dialog.isNull(), cut);
        std::optional<std::string> stored;
        for (const auto& [key, value] : readStoredUser(run.profile(), "bob").value_or(StoredUser()))
            if (key == "rd") stored = value;
        // Saved cut as the list page collects it: a trailing empty entry is dropped.
        std::string savedCut = longList.substr(0, 4095);
        while (!savedCut.empty() && savedCut.back() == ':') savedCut.pop_back();
        QCOMPARE(stored, cut ? savedCut : longList);
    }

    // A name the text user file cannot hold is refused where it is typed.
    void nameWithTheTextFileSeparatorIsRefused() {
        EditorRun run;
        auto& window = run.window;
        BoxSeen box;
        std::unique_ptr<ModalWatcher<QMessageBox>> refusal;
        {
            ModalWatcher<NameDialog> ask([&](NameDialog* dialog) {
                QTest::keyClicks(dialog->findChild<QLineEdit*>("name"), "a:b");
                refusal = std::make_unique<ModalWatcher<QMessageBox>>(answerBox(box, QMessageBox::Ok));
                clickDialogButton(*dialog, QDialogButtonBox::Ok);
                QVERIFY(dialog->isVisible());  // left to be corrected
                dialog->reject();
            });
            press(window, "add");
            QVERIFY(ask.seen());
        }
        QVERIFY(refusal && refusal->seen());
        QCOMPARE(box.text, QString("A user name cannot hold \":\" or control characters."));
        QVERIFY(window.userDialogs().empty());
    }
};

QTEST_MAIN(EditorWindowsTest)
#include "editor_windows_test.moc"
