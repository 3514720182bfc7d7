// The conversions behind the editor's fields: command line, list editors, root field, real
// paths and the entry a record saves as.
#include <QTest>

#include "common/profile.h"
#include "editor/editor_paths.h"
#include "editor/field_text.h"
#include "editor/real_path.h"
#include "editor/user_record.h"

using namespace velmora;

Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

QString shown(const std::optional<std::string>& value) {
    return value ? QString::fromStdString("\"" + *value + "\"") : QString("none");
}

std::vector<std::string> words(const QStringList& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.toStdString());
    return out;
}

}  // namespace

class EditorFieldsTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << QStringList{} << "/opt/v/velmorad.ini" << "/opt/v/TRUSERS.VLM";
        QTest::newRow("leftmost wins") << QStringList{"-Ia.ini", "-Ib.ini"} << "a.ini" << "/opt/v/TRUSERS.VLM";
        QTest::newRow("lower case letters") << QStringList{"-t/x/t.vlm", "-i/x/p.ini"} << "/x/p.ini" << "/x/t.vlm";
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
        QTest::newRow("longest prefix wins") << map << "/srv/ftp/Pub/x" << std::optional<std::string>("/e/x");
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
};

QTEST_APPLESS_MAIN(EditorFieldsTest)
#include "editor_fields_test.moc"
