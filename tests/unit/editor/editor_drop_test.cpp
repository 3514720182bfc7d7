// Folders and text files dropped onto the user dialog's fields and lists, delivered as the
// window system delivers them: drag-enter, then drop, with local file URLs.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "editor/list_page.h"
#include "editor/user_dialog.h"
#include "gui_driver.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Drops folders and files on the fields of a UserDialog and checks the text they leave there.
// initTestCase() builds one host tree for all tests and maps drives onto it; init() makes a fresh
// dialog for the user bob before each test and each data row. drop() turns host paths into URLs,
// sends the two events and reports how each was answered. The expected texts follow from the
// drives: "srv" is d, and "srv/Pub" is also e.
struct DropResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// The events land where the window system delivers them: on a list editor's viewport.
DropResult drop(QWidget* target, const QStringList& hostPaths, const QList<QUrl>& extraUrls = {}) {
    QMimeData data;
    // The extra URLs come first, so when both lists are given the last item of the drag is a host
    // path.
    QList<QUrl> urls = extraUrls;
    for (const auto& path : hostPaths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QWidget* receiver = qobject_cast<QPlainTextEdit*>(target) ? static_cast<QPlainTextEdit*>(target)->viewport() : target;
    const QPoint where = receiver->rect().center();
    DropResult result;
    QDragEnterEvent enter(where, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that isAccepted() below tells what a handler decided and not how the event
    // was built.
    enter.ignore();
    QCoreApplication::sendEvent(receiver, &enter);
    result.enterAccepted = enter.isAccepted();
    // A refused drag-enter is never followed by a drop, so dropAccepted stays false in that case.
    if (!result.enterAccepted) return result;
    QDropEvent dropped(where, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    dropped.ignore();
    QCoreApplication::sendEvent(receiver, &dropped);
    // The drag offers both copy and move, and the field must settle on copy: a move would tell the
    // source that it may remove the original.
    result.dropAccepted = dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    return result;
}

}  // namespace

class EditorDropTest : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object, so the tree and the files saved by one test are still
    // there for the next.
    QTemporaryDir dir_;
    QString host(const QString& relative) const { return dir_.filePath(relative); }

    void makeDir(const QString& relative) { QVERIFY(QDir().mkpath(host(relative))); }
    void makeFile(const QString& relative, const QByteArray& bytes) {
        QFile file(host(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The test owns the dialog and looks at its fields again after a save, so it must outlive its
    // own closing.
    std::unique_ptr<UserDialog> dialog_;
    EditorPaths paths_;

private slots:
    void initTestCase() {
        // Drive d is the served tree, e a deeper directory inside it; the host's other
        // directories lie on no drive.
        qputenv("VELMORAD_DRIVES", QString("d=%1;e=%2").arg(host("srv"), host("srv/Pub")).toUtf8());
        for (const char* path : {"srv/Data/Incoming", "srv/Pub/Music", "srv/Other", "srv/msg", "elsewhere"}) makeDir(path);
        makeFile("srv/msg/login.msg", "Welcome, %u!\r\n");
        makeFile("srv/msg/empty.txt", "");
        // The length is given because the data contains zero bytes: without it the array would end
        // at the first of them, after 8 of the 16 bytes.
        makeFile("srv/msg/logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        makeFile("elsewhere/note.txt", "hello\n");
    }

    void init() {
        paths_ = {host("velmorad.ini").toStdString(), host("TRUSERS.VLM").toStdString()};
        // The dialog gets bob as a record made here and not from the profile, so what an earlier
        // test saved does not change its starting fields.
        UserRecord record;
        record.name = "bob";
        record.password = PasswordState::guest;
        record.readDirs = {"/d/typed"};
        dialog_ = std::make_unique<UserDialog>(record, false, HashChoice::yescrypt, paths_.profile, StoredUser());
        // Otherwise Qt would delete the dialog when it closes, and the reset in cleanup() would
        // delete it a second time.
        dialog_->setAttribute(Qt::WA_DeleteOnClose, false);
        // Saved as the main window saves it: with the text file handed in at that moment.
        connect(dialog_.get(), &UserDialog::saveRequested, this, [this] {
            std::string textFailure;
            dialog_->saveUser(paths_.text, textFailure);
        });
        dialog_->show();
    }
    void cleanup() { dialog_.reset(); }

    void folderOntoListAddsItsRealPath() {
        auto* list = dialog_->findChild<ListPage*>("readable")->findChild<QPlainTextEdit*>("allowed");
        const DropResult result = drop(list, {host("srv/Data/Incoming/")});
        QVERIFY(result.enterAccepted && result.dropAccepted);
        // "/d/typed" had no line end, so one is put before the new path, and another follows it.
        // The slash at the end of the dropped path is gone.
        QCOMPARE(list->toPlainText(), QString("/d/typed\n/d/Data/Incoming\n"));

        // Several folders give several lines; the longest drive prefix names the drive.
        QVERIFY(drop(list, {host("srv/Pub/Music"), host("srv/msg/login.msg"), host("srv")}).dropAccepted);
        // "srv/Pub/Music" lies under both d and e, and the longer match gives "/e/Music". The file
        // in the middle is passed over without a line, and "srv" itself, the root of its drive,
        // becomes "/d" with no slash.
        QCOMPARE(list->toPlainText(), QString("/d/typed\n/d/Data/Incoming\n/e/Music\n/d\n"));
    }

    void folderOntoRootFieldIsSavedWithoutItsSlash() {
        auto* root = dialog_->findChild<QLineEdit*>("root");
        QVERIFY(drop(root, {host("srv/Data/Incoming")}).dropAccepted);
        // The field shows the folder with a slash at its end, unlike a line in a list; the slash
        // is taken off only when the user is saved, as the "rt" check shows.
        QCOMPARE(root->text(), QString("/d/Data/Incoming/"));
        QVERIFY(saveQuietly(*dialog_));
        QCOMPARE(profileKey(paths_.profile, "bob", "rt"), std::optional<std::string>("/d/Data/Incoming"));
        QCOMPARE(profileKey(paths_.profile, "bob", "rd"), std::optional<std::string>("/d/typed"));
    }

    // The last item of a drag decides whether it may be dropped at all.
    void refusedItems_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("file onto list") << "allowed" << QStringList{"srv/msg/login.msg"};
        // This path is never created, so nothing tells that it would be a folder.
        QTest::newRow("missing folder onto list") << "allowed" << QStringList{"srv/Gone"};
        QTest::newRow("folder on no drive onto list") << "allowed" << QStringList{"elsewhere"};
        // The first item alone would be accepted. The opposite order, with a file before a final
        // folder, is accepted in folderOntoListAddsItsRealPath().
        QTest::newRow("last item a file") << "allowed" << QStringList{"srv/Other", "srv/msg/login.msg"};
        QTest::newRow("file onto root") << "root" << QStringList{"srv/msg/login.msg"};
        QTest::newRow("folder onto login message") << "loginMessage" << QStringList{"srv/Other"};
        QTest::newRow("binary file onto login message") << "loginMessage" << QStringList{"srv/msg/logo.png"};
        // The file exists and holds plain text, but "elsewhere" is outside both drives, so there
        // is no drive path to write into the field.
        QTest::newRow("text file on no drive") << "loginMessage" << QStringList{"elsewhere/note.txt"};
    }
    void refusedItems() {
        QFETCH(QString, target);
        QFETCH(QStringList, paths);
        // "allowed" exists on more than one page, so it is looked up inside "readable"; the other
        // names are searched in the whole dialog.
        QWidget* field = target == "allowed"
                             ? dialog_->findChild<ListPage*>("readable")->findChild<QWidget*>(target)
                             : dialog_->findChild<QWidget*>(target);
        QVERIFY(field);
        // Reads either kind of field. The cast holds because the rows name only line edits and the
        // list editor.
        auto text = [field] {
            if (auto* edit = qobject_cast<QLineEdit*>(field)) return edit->text();
            return static_cast<QPlainTextEdit*>(field)->toPlainText();
        };
        const QString before = text();
        QStringList hostPaths;
        for (const auto& path : paths) hostPaths << host(path);
        // Refusal has to come at the drag-enter already; drop() then sends no drop, and the text
        // must be the same as before.
        QVERIFY(!drop(field, hostPaths).enterAccepted);
        QCOMPARE(text(), before);
    }

    void remoteUrlsAndPlainTextAreRefused() {
        auto* root = dialog_->findChild<QLineEdit*>("root");
        // The URL has a path, but it is not a local file, so that path must not be taken for one
        // on this host.
        QVERIFY(!drop(root, {}, {QUrl("https://example.org/srv")}).enterAccepted);
        // Built by hand because drop() always sets URLs. The text would be a valid directory, yet
        // plain text is not accepted as a dropped folder.
        QMimeData text;
        text.setText("/d/typed");
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QCoreApplication::sendEvent(root, &enter);
        QVERIFY(!enter.isAccepted());
    }

    void textFileOntoLoginMessageGivesItsPlatformPath() {
        auto* loginMessage = dialog_->findChild<QLineEdit*>("loginMessage");
        QVERIFY(drop(loginMessage, {host("srv/msg/login.msg")}).dropAccepted);
        // The login message takes the form "d:/msg/login.msg", with a drive letter and colon,
        // where the lists and the root use "/d/...".
        QCOMPARE(loginMessage->text(), QString("d:/msg/login.msg"));
        QVERIFY(drop(loginMessage, {host("srv/msg/empty.txt")}).dropAccepted);
        // An empty file counts as text, and the second drop replaces the first path instead of
        // adding to it.
        QCOMPARE(loginMessage->text(), QString("d:/msg/empty.txt"));
    }
};

QTEST_MAIN(EditorDropTest)
#include "editor_drop_test.moc"
