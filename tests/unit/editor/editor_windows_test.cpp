// The editor's windows driven as an administrator would: clicks, typing and the answers to
// the boxes that pop up, with the profile file read back key by key afterwards.
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "common/crypt.h"
#include "common/profile.h"
#include "editor/list_page.h"
#include "editor/main_window.h"
#include "editor/name_dialog.h"
#include "editor/password_dialog.h"
#include "editor/program_icon.h"
#include "editor/user_dialog.h"
#include "gui_driver.h"
#include "temp_dir.h"

using namespace velmora;
using namespace velmora::test;

namespace {

struct Files {
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string profile() const { return path("velmorad.ini"); }
    std::string text() const { return path("TRUSERS.VLM"); }
};

const std::string kBobHash = cryptHash("bobpass", passwordSalt);

UserProfileEntry bob() {
    return {.password = kBobHash, .users = 3, .loginMessage = std::string("c:\\msg\\bob.txt"), .root = "/c/ftp/bob",
            .read = "/c/ftp/pub::/c/ftp/bob", .readDenied = "/c/ftp/pub/x", .write = "/c/ftp/bob",
            .writeDenied = "", .upload = "/c/ftp/bob/in", .uploadDenied = "/c/ftp/bob/in/no"};
}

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
    for (UserDialog* dialog : window.findChildren<UserDialog*>())
        if (dialog->userName() == name && dialog->isVisible()) return dialog;
    return nullptr;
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
        Files files;
        for (const char* name : {"zed", "adam", "Mike"}) saveUserEntry(files.profile(), name, {.users = 1});
        {
            auto profile = platform::openProfile(files.profile());
            platform::profileWriteString(*profile, "U", "pass", std::string("eml"));  // a user with an empty name
            platform::profileWriteString(*profile, "velmorad", "ulThreadNum", std::string("7"));
        }
        MainWindow window({files.profile(), files.text()});
        window.show();
        QCOMPARE(window.windowTitle(), QString("Velmorad User Editor"));
        QCOMPARE(listed(window), (QStringList{"", "Mike", "adam", "zed"}));
        QCOMPARE(window.findChild<QLineEdit*>("profilePath")->text(), QString::fromStdString(files.profile()));
        QCOMPARE(window.findChild<QLineEdit*>("textPath")->text(), QString::fromStdString(files.text()));
        QVERIFY(window.findChild<QPushButton*>("edit")->isDefault());

        // Escape would end the program with the window; it is ignored there.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
    }

    void addUserWithEveryFieldSet() {
        Files files;
        MainWindow window({files.profile(), files.text()});
        window.show();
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
        const std::string hash = cryptHash("secret", passwordSalt);
        QCOMPARE(entryKeys(files.profile(), "alice"),
                 (QStringList{"pass=" + QString::fromStdString(hash), "users=5", "lm=c:\\msg\\hi.txt", "rt=D:/ftp",
                              "rd=/c/a::/c/b", "rd^=/c/a/X", "wd=/c/w", "wd^=/c/w/no", "ud=/c/u", "ud^=/c/u/no",
                              "id=<absent>"}));
        QCOMPARE(listed(window), QStringList{"alice"});
        QCOMPARE(QString::fromStdString(readBytes(files.text())),
                 QString("user:alice:%1:5\r\nlm:c:\\msg\\hi.txt\r\nrd:/c/a::/c/b\r\nrd^:/c/a/X\r\nwd:/c/w\r\n"
                         "wd^:/c/w/no\r\nud:/c/u\r\nud^:/c/u/no\r\nrt:D:/ftp\r\n\r\n")
                     .arg(QString::fromStdString(hash)));
    }

    void rootOfSlashAndEmptyNewUser() {
        Files files;
        MainWindow window({files.profile(), files.text()});
        window.show();
        UserDialog* dialog = openNamed(window, "add", "all");
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("root"), "/");
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(files.profile(), "all", "rt"), std::optional<std::string>(""));

        // Nothing set at all: no key is written and the user does not come into existence.
        dialog = openNamed(window, "add", "nobody");
        QVERIFY(dialog);
        QVERIFY(saveQuietly(*dialog));
        QVERIFY(!userExists(files.profile(), "nobody"));
        QCOMPARE(listed(window), QStringList{"all"});
    }

    void emptyNameIsLikeCancel() {
        Files files;
        MainWindow window({files.profile(), files.text()});
        window.show();
        QVERIFY(!openNamed(window, "add", ""));
        QVERIFY(window.findChildren<UserDialog*>().isEmpty());
    }

    void copyUserUnderNewName() {
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        {
            auto profile = platform::openProfile(files.profile());
            platform::profileWriteString(*profile, "Ubob", "id", std::string("42"));
        }
        const QStringList bobBefore = entryKeys(files.profile(), "bob");
        MainWindow window({files.profile(), files.text()});
        window.show();
        select(window, "bob");
        UserDialog* dialog = openNamed(window, "copy", "carol");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("carol"));
        QVERIFY(saveQuietly(*dialog));

        QStringList expected = bobBefore;
        expected.last() = "id=<absent>";  // only the keys the editor knows are copied
        QCOMPARE(entryKeys(files.profile(), "carol"), expected);
        QCOMPARE(entryKeys(files.profile(), "bob"), bobBefore);
        QCOMPARE(listed(window), (QStringList{"bob", "carol"}));
    }

    void editAndCancelLeavesProfileUntouched() {
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        const QStringList before = entryKeys(files.profile(), "bob");
        MainWindow window({files.profile(), files.text()});
        window.show();
        select(window, "bob");
        QTest::keyClick(window.findChild<QListWidget*>("users"), Qt::Key_Return);  // Enter edits
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QPointer<UserDialog> alive(dialog);

        QCOMPARE(dialog->findChild<QLineEdit*>("root")->text(), QString("/c/ftp/bob"));
        QCOMPARE(listEditor(*dialog, "readable", "allowed")->toPlainText(), QString("/c/ftp/pub\n\n/c/ftp/bob\n"));
        QVERIFY(dialog->findChild<QRadioButton*>("normal")->isChecked());
        QCOMPARE(dialog->findChild<QSpinBox*>("limit")->value(), 3);
        click(*dialog, "none");
        click(*dialog, "noLimit");
        replaceText(dialog->findChild<QLineEdit*>("root"), "/c/elsewhere");
        typeLines(listEditor(*dialog, "writeable", "excepted"), {"/c/ftp/bob/ro"});
        clickDialogButton(*dialog, QDialogButtonBox::Cancel);
        settle();

        QVERIFY(!alive);
        QCOMPARE(entryKeys(files.profile(), "bob"), before);
        QVERIFY(!QFile::exists(QString::fromStdString(files.text())));
    }

    // Values written by other means that the fields could not hold survive an edit untouched.
    void untouchedValuesSurviveAnEdit() {
        Files files;
        UserProfileEntry entry = bob();
        entry.root = "/c/" + std::string(300, 'r');
        entry.loginMessage = "c:/" + std::string(300, 'm');
        entry.users = 5000;
        saveUserEntry(files.profile(), "bob", entry);
        const QStringList before = entryKeys(files.profile(), "bob");
        MainWindow window({files.profile(), files.text()});
        window.show();
        select(window, "bob");
        press(window, "edit");
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(entryKeys(files.profile(), "bob"), before);
    }

    void noLimitDeletesTheLimit() {
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        MainWindow window({files.profile(), files.text()});
        window.show();
        select(window, "bob");
        press(window, "edit");
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QSpinBox*>("limit")->isEnabled());
        click(*dialog, "noLimit");
        QVERIFY(!dialog->findChild<QSpinBox*>("limit")->isEnabled());
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(files.profile(), "bob", "users"), std::optional<std::string>());
        QCOMPARE(profileKey(files.profile(), "bob", "pass"), kBobHash);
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
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        saveUserEntry(files.profile(), "eve", {.users = 2});
        writeBytes(files.text(), "before\r\n");
        MainWindow window({files.profile(), files.text()});
        window.show();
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
        QCOMPARE(userExists(files.profile(), "bob"), !deleted);
        QCOMPARE(listed(window), deleted ? QStringList{"eve"} : (QStringList{"bob", "eve"}));
        QVERIFY(userExists(files.profile(), "eve"));
        QCOMPARE(readBytes(files.text()), std::string("before\r\n"));  // rewritten only by a save
    }

    void existingNameIsRefused_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("add") << "add";
        QTest::newRow("copy") << "copy";
    }
    void existingNameIsRefused() {
        QFETCH(QString, button);
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        saveUserEntry(files.profile(), "eve", {.users = 2});
        const QStringList eveBefore = entryKeys(files.profile(), "eve");
        MainWindow window({files.profile(), files.text()});
        window.show();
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
        QVERIFY(window.findChildren<UserDialog*>().isEmpty());
        QCOMPARE(entryKeys(files.profile(), "eve"), eveBefore);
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
        QTest::newRow("differs after 19 characters") << "abcdefghijklmnopqrsXYZ" << "abcdefghijklmnopqrsABC" << "";
        QTest::newRow("equal") << "secret" << "secret" << "";
    }
    void passwordDialogChecksBothFields() {
        QFETCH(QString, password);
        QFETCH(QString, verification);
        QFETCH(QString, refusal);
        PasswordDialog dialog(nullptr);
        dialog.show();
        QTest::keyClicks(dialog.findChild<QLineEdit*>("password"), password);
        QTest::keyClicks(dialog.findChild<QLineEdit*>("verify"), verification);
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> error(answerBox(box, QMessageBox::Ok), refusal.isEmpty() ? 300 : 5000);
            clickDialogButton(dialog, QDialogButtonBox::Ok);
            QCOMPARE(error.seen(), !refusal.isEmpty());
        }
        if (refusal.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.hash(), cryptHash(password.left(19).toStdString(), passwordSalt));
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
        Files files;
        MainWindow window({files.profile(), files.text()});
        window.show();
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
        QVERIFY(!userExists(files.profile(), "dave"));

        // "Change" gives the missing password; now the save goes through.
        {
            ModalWatcher<PasswordDialog> password(typePassword("pw", "pw"));
            QTest::mouseClick(dialog->findChild<QPushButton*>("change"), Qt::LeftButton);
            QVERIFY(password.seen());
        }
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(files.profile(), "dave", "pass"), cryptHash("pw", passwordSalt));
        QCOMPARE(profileKey(files.profile(), "dave", "users"), std::optional<std::string>("1"));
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
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        MainWindow window({files.profile(), files.text()});
        window.show();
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
        QCOMPARE(profileKey(files.profile(), "bob", "pass"), stored.toStdString());
    }

    void listEditorsKeepEmptyEntries() {
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        MainWindow window({files.profile(), files.text()});
        window.show();
        select(window, "bob");
        auto* users = window.findChild<QListWidget*>("users");
        QTest::mouseDClick(users->viewport(), Qt::LeftButton, {}, users->visualItemRect(users->item(0)).center());
        UserDialog* dialog = dialogFor(window, "bob");
        QVERIFY(dialog);
        QCOMPARE(window.findChildren<UserDialog*>().size(), 1);  // a double click edits once
        // Only empty lines: the list goes.
        QPlainTextEdit* writeable = listEditor(*dialog, "writeable", "allowed");
        QTest::keyClick(writeable, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(writeable, Qt::Key_Delete);
        typeLines(writeable, {"", "", ""});
        // Typed case is kept.
        typeLines(listEditor(*dialog, "uploadable", "allowed"), {"/C/Mixed/Case"});
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(files.profile(), "bob", "rd"), std::optional<std::string>("/c/ftp/pub::/c/ftp/bob"));
        QCOMPARE(profileKey(files.profile(), "bob", "wd"), std::optional<std::string>());
        QCOMPARE(profileKey(files.profile(), "bob", "ud"),
                 std::optional<std::string>("/c/ftp/bob/in:/C/Mixed/Case"));
    }

    void overlongListIsNotSaved() {
        Files files;
        MainWindow window({files.profile(), files.text()});
        window.show();
        UserDialog* dialog = openNamed(window, "add", "long");
        QVERIFY(dialog);
        listEditor(*dialog, "writeable", "excepted")->setPlainText(QString(4096, 'x'));
        BoxSeen box;
        {
            ModalWatcher<QMessageBox> warning(answerBox(box, QMessageBox::Ok));
            clickDialogButton(*dialog, QDialogButtonBox::Save);
            QVERIFY(warning.seen());
        }
        QCOMPARE(box.text, QString("The list \"Can't write to\" holds more than 4095 characters."));
        QVERIFY(dialog->isVisible());
        QVERIFY(!userExists(files.profile(), "long"));
        listEditor(*dialog, "writeable", "excepted")->setPlainText(QString(4095, 'x') + "\n\n");
        QVERIFY(saveQuietly(*dialog));
        QCOMPARE(profileKey(files.profile(), "long", "wd^"), std::string(4095, 'x'));
    }

    // Two dialogs open at once; the profile is switched between their saves.
    void savesGoToTheProfileCurrentAtSaveTime() {
        Files files;
        const std::string second = files.path("second.ini");
        saveUserEntry(files.profile(), "bob", bob());
        MainWindow window({files.profile(), files.text()});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        select(window, "bob");
        press(window, "edit");
        UserDialog* bobDialog = dialogFor(window, "bob");
        UserDialog* eveDialog = openNamed(window, "add", "eve");
        QVERIFY(bobDialog && eveDialog);

        click(*bobDialog, "email");
        QVERIFY(saveQuietly(*bobDialog));
        QCOMPARE(profileKey(files.profile(), "bob", "pass"), std::optional<std::string>("eml"));

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        {
            ModalWatcher<QFileDialog> choose([&](QFileDialog* dialog) {
                QCOMPARE(dialog->windowTitle(), QString("Velmorad Editor"));
                dialog->selectFile(QString::fromStdString(second));
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            });
            QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
            QVERIFY(choose.seen());
        }
        QCOMPARE(window.paths().profile, second);
        QCOMPARE(window.findChild<QLineEdit*>("profilePath")->text(), QString::fromStdString(second));
        QVERIFY(listed(window).isEmpty());  // the new file's users, at once

        click(*eveDialog, "email");
        QVERIFY(saveQuietly(*eveDialog));
        QVERIFY(userExists(second, "eve"));
        QVERIFY(!userExists(files.profile(), "eve"));
        QCOMPARE(listed(window), QStringList{"eve"});
        QCOMPARE(readBytes(files.text()), std::string("user:eve:eml:\r\n\r\n"));
    }

    void textFileChoiceChangesOnlyThePath() {
        Files files;
        const std::string other = files.path("other.vlm");
        saveUserEntry(files.profile(), "bob", bob());
        MainWindow window({files.profile(), files.text()});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        {
            ModalWatcher<QFileDialog> choose([&](QFileDialog* dialog) {
                dialog->selectFile(QString::fromStdString(other));
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            });
            QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY(choose.seen());
        }
        QCOMPARE(window.findChild<QLineEdit*>("textPath")->text(), QString::fromStdString(other));
        QVERIFY(!QFile::exists(QString::fromStdString(other)));
        QCOMPARE(listed(window), QStringList{"bob"});
    }

    void menuPreferencesDoesNothingAndProductInformationShows() {
        Files files;
        saveUserEntry(files.profile(), "bob", bob());
        MainWindow window({files.profile(), files.text()});
        window.show();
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
        Files files;
        MainWindow window({files.profile(), files.text()});
        window.show();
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
};

QTEST_MAIN(EditorWindowsTest)
#include "editor_windows_test.moc"
