// The conversions behind the editor's fields: command line, list editors, root field, real
// paths, the entry a record saves as, the checks on the text file and where dialogs open.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/profile.h"
#include "editor/editor_paths.h"
#include "editor/field_text.h"
#include "editor/file_checks.h"
#include "editor/real_path.h"
#include "editor/user_record.h"
#include "editor/window_placement.h"

using namespace velmora;

// Stands at global scope because the macro specialises a template of Qt's own. addColumn and
// QFETCH pass the optional through the meta-type system, which has to know its type.
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// Quotes a value so that an empty text, shown as "", differs from no value, shown as none. A
// failed QCOMPARE then prints which of the two came back.
QString shown(const std::optional<std::string>& value) {
    return value ? QString::fromStdString("\"" + *value + "\"") : QString("none");
}

std::vector<std::string> words(const QStringList& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.toStdString());
    return out;
}

}  // namespace

// Qt Test finds the private slots through moc and runs each one once for every row its _data
// partner adds. QFETCH looks a column up by the variable's name, so the names given to addColumn
// and QFETCH must agree, as must their types.
class EditorFieldsTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << QStringList{} << "/opt/v/velmorad.ini" << "/opt/v/TRUSERS.VLM";
        // Each path falls back on its own: -I sets the profile while the text file keeps its
        // default.
        QTest::newRow("leftmost wins") << QStringList{"-Ia.ini", "-Ib.ini"} << "a.ini" << "/opt/v/TRUSERS.VLM";
        QTest::newRow("lower case letters") << QStringList{"-t/x/t.vlm", "-i/x/p.ini"} << "/x/p.ini" << "/x/t.vlm";
        // A plain word, an unknown letter, a dash without a letter and a letter without a dash
        // each leave both defaults standing.
        QTest::newRow("others ignored") << QStringList{"file.ini", "-Xq", "-", "I/no"} << "/opt/v/velmorad.ini"
                                        << "/opt/v/TRUSERS.VLM";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, profile);
        QFETCH(QString, text);
        const EditorPaths paths = editorPathsFromCommandLine(words(args), "/opt/v/");
        QCOMPARE(QString::fromStdString(paths.profile), profile);
        QCOMPARE(QString::fromStdString(paths.text), text);
    }

    void listEditorValue_data() {
        QTest::addColumn<QString>("editorText");
        QTest::addColumn<std::optional<std::string>>("value");
        QTest::newRow("empty") << "" << std::optional<std::string>();
        QTest::newRow("only empty lines") << "\n\n\n" << std::optional<std::string>();
        // Only the line feeds at the end are dropped; each one left becomes a colon. The inner
        // empty line therefore survives as an empty entry between two colons, and a text of
        // nothing but line feeds gives no value.
        QTest::newRow("inner empty line, trailing empty lines") << "/c/a\n\n/c/b\n\n\n"
                                                               << std::optional<std::string>("/c/a::/c/b");
        QTest::newRow("no final line feed") << "/c/a" << std::optional<std::string>("/c/a");
        QTest::newRow("leading empty line") << "\n/c/a\n" << std::optional<std::string>(":/c/a");
        QTest::newRow("case kept") << "/D/Data\n" << std::optional<std::string>("/D/Data");
    }
    void listEditorValue() {
        QFETCH(QString, editorText);
        QFETCH(std::optional<std::string>, value);
        QCOMPARE(shown(listValueFromEditor(editorText.toStdString())), shown(value));
    }

    // The other direction: every entry, the empty one too, is written with a line feed behind it.
    // Saving drops the final one again, which is what lets the round trip below come out
    // unchanged.
    void listEditorTextKeepsEveryEntry() {
        QCOMPARE(listEditorText(splitDirectoryList("/c/a::/c/b")), std::string("/c/a\n\n/c/b\n"));
        QCOMPARE(listEditorText({}), std::string());
        // What is shown is saved again unchanged.
        QCOMPARE(shown(listValueFromEditor(listEditorText(splitDirectoryList("/c/a::/c/b")))), QString("\"/c/a::/c/b\""));
    }

    void rootField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<std::optional<std::string>>("root");
        QTest::newRow("empty") << "" << std::optional<std::string>();
        // One trailing slash is taken off, which leaves "/" as an empty text. That is a root,
        // unlike the empty field, which gives no value at all.
        QTest::newRow("slash is the whole machine") << "/" << std::optional<std::string>("");
        QTest::newRow("typed platform path") << "D:\\ftp\\" << std::optional<std::string>("D:/ftp");
        QTest::newRow("dropped real path") << "/d/data/incoming/" << std::optional<std::string>("/d/data/incoming");
        QTest::newRow("one slash only goes") << "/c/x//" << std::optional<std::string>("/c/x/");
    }
    void rootField() {
        QFETCH(QString, field);
        QFETCH(std::optional<std::string>, root);
        QCOMPARE(shown(rootFromField(field.toStdString())), shown(root));
    }

    void realPath_data() {
        QTest::addColumn<QString>("drives");
        QTest::addColumn<QString>("host");
        QTest::addColumn<std::optional<std::string>>("real");
        const QString map = "c=/;d=/srv/ftp;e=/srv/ftp/Pub";
        QTest::newRow("case kept") << map << "/srv/ftp/Data/Incoming" << std::optional<std::string>("/d/Data/Incoming");
        QTest::newRow("drive directory itself") << map << "/srv/ftp" << std::optional<std::string>("/d");
        // The host path lies under the directories of c, d and e; e has the longest, so only "/x"
        // is left behind the drive letter.
        QTest::newRow("longest prefix wins") << map << "/srv/ftp/Pub/x" << std::optional<std::string>("/e/x");
        // "/srv/ftp" is a prefix of the text, but the next character is x and not a slash, so d
        // does not match and the path falls to c.
        QTest::newRow("prefix ends at a separator") << map << "/srv/ftpx/y" << std::optional<std::string>("/c/srv/ftpx/y");
        QTest::newRow("host root") << map << "/" << std::optional<std::string>("/c");
        QTest::newRow("on no drive") << "d=/srv/ftp" << "/home/me" << std::optional<std::string>();
    }
    void realPath() {
        QFETCH(QString, drives);
        QFETCH(QString, host);
        QFETCH(std::optional<std::string>, real);
        QCOMPARE(shown(toRealPath(platform::parseDriveMap(drives.toStdString()), host.toStdString())), shown(real));
    }

    // The saved form of a record. A guest is written as the word eml and passwordText is passed
    // over; the same text is used once the state changes to text. An empty rootDir, which is what
    // rootFromField makes of "/", turns back into "/" here, while an unset one leaves the entry's
    // root empty.
    void recordToEntry() {
        UserRecord record;
        record.password = PasswordState::guest;
        record.passwordText = "ignoredHash";
        record.maxLogins = 5;
        record.rootDir = std::string();
        record.readDirs = {"/c/a", "", "/c/b"};
        UserProfileEntry entry = toProfileEntry(record);
        QCOMPARE(entry.password, std::optional<std::string>("eml"));
        QCOMPARE(entry.users, 5L);
        QVERIFY(!entry.loginMessage);
        QCOMPARE(entry.root, std::string("/"));  // the empty text, kept as a key
        QCOMPARE(entry.read, std::string("/c/a::/c/b"));
        QCOMPARE(entry.write, std::string());

        record.password = PasswordState::text;
        record.rootDir.reset();
        entry = toProfileEntry(record);
        QCOMPARE(entry.password, std::optional<std::string>("ignoredHash"));
        QCOMPARE(entry.root, std::string());  // no root: the key goes
    }

    // A main window of 300 by 200 at (100, 50), dialogs of 400 by 300, a step of 30.
    void cascadePosition_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<int>("index");
        QTest::addColumn<QPoint>("expected");
        const QRect wide(0, 0, 1280, 1024);
        QTest::newRow("first, to the right") << wide << 0 << QPoint(400, 50);
        QTest::newRow("third, stepped twice") << wide << 2 << QPoint(460, 110);
        // The index starts over after kCascadeDepth places, so this one lands a single step from
        // the first: 400 + 30 and 50 + 30.
        QTest::newRow("after the last step, from the top again") << wide << kCascadeDepth + 1 << QPoint(430, 80);
        // The screen ends at x 700, and a dialog at 430 would reach 830. On the left it starts at
        // 100 - 400 = -300, and the step also goes left, to -330.
        QTest::newRow("no room right, to the left") << QRect(-500, 0, 1200, 1024) << 1 << QPoint(-330, 80);
        // 400 is the largest x that keeps a dialog 400 wide on a screen 800 wide; to the left, 100
        // - 400 would lie off the screen.
        QTest::newRow("no room either side, kept on the screen") << QRect(0, 0, 800, 600) << 0 << QPoint(400, 50);
        // Three steps give y 140, and 140 + 300 passes the bottom at 400, so y becomes 400 - 300 =
        // 100; x keeps its steps.
        QTest::newRow("stepped below the screen, lifted") << QRect(0, 0, 1280, 400) << 3 << QPoint(490, 100);
        // When the dialog cannot fit, the top left corner of the screen wins over the far edges,
        // which would ask for x -50.
        QTest::newRow("screen smaller than the dialog") << QRect(0, 0, 350, 250) << 0 << QPoint(0, 0);
    }
    void cascadePosition() {
        QFETCH(QRect, screen);
        QFETCH(int, index);
        QFETCH(QPoint, expected);
        // Qualified because the slot of the same name hides the function under test; textFileUse
        // below needs the same.
        QCOMPARE(velmora::cascadePosition(QRect(100, 50, 300, 200), QSize(400, 300), index, 30, screen), expected);
    }

    void textFileUse_data() {
        QTest::addColumn<QString>("text");
        // The enum travels as an int, so it needs no meta-type declaration of its own.
        QTest::addColumn<int>("use");
        QTest::newRow("a text file") << "TRUSERS.VLM" << int(TextFileUse::fine);
        QTest::newRow("not there yet") << "new.vlm" << int(TextFileUse::fine);
        QTest::newRow("an empty file") << "empty.vlm" << int(TextFileUse::fine);
        QTest::newRow("the profile") << "velmorad.ini" << int(TextFileUse::isProfile);
        QTest::newRow("the profile by a detour") << "sub/../velmorad.ini" << int(TextFileUse::isProfile);
        QTest::newRow("the profile by a link") << "link.ini" << int(TextFileUse::isProfile);
        QTest::newRow("another database") << "other.ini" << int(TextFileUse::isDatabase);
    }
    // Runs anew for each row, in a fresh directory that goes away with the QTemporaryDir. Nothing
    // creates new.vlm, as its row is about a missing file.
    void textFileUse() {
        QFETCH(QString, text);
        QFETCH(int, use);
        QTemporaryDir dir;
        const auto at = [&](const char* name) { return dir.filePath(name).toStdString(); };
        QVERIFY(createProfile(at("velmorad.ini")));
        QVERIFY(!createProfile(at("velmorad.ini")));  // never over a file that is there
        QVERIFY(createProfile(at("other.ini")));
        // The detour "sub/../velmorad.ini" resolves only if sub exists.
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        QVERIFY(QFile::link(dir.filePath("velmorad.ini"), dir.filePath("link.ini")));
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement.
        QVERIFY(QFile(dir.filePath("empty.vlm")).open(QIODevice::WriteOnly));
        QFile textFile(dir.filePath("TRUSERS.VLM"));
        QVERIFY(textFile.open(QIODevice::WriteOnly));
        textFile.write("user:bob:eml:\r\n\r\n");
        // Closing flushes the buffered record, so the check reads the text and not a file that is
        // still empty.
        textFile.close();
        QCOMPARE(int(velmora::textFileUse({at("velmorad.ini"), dir.filePath(text).toStdString()})), use);
    }
};

// No application object is created; the slots call plain functions and need no event loop. The moc
// file is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_APPLESS_MAIN(EditorFieldsTest)
#include "editor_fields_test.moc"
