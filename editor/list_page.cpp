// A page with one pair of directory lists and the length check before a save.
#include "editor/list_page.h"

#include <QGridLayout>
#include <QLabel>

#include "common/profile.h"
#include "editor/drop_fields.h"
#include "editor/field_text.h"
#include "editor/message_texts.h"
#include "editor/real_path.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

// A line is one directory, so wrapping is off: a long path broken over two rows would look like
// two entries. Tab moves the focus on, which also keeps typed tab characters out of the paths.
QPlainTextEdit* listEditor(const char* name, const std::vector<std::string>& entries, QWidget* parent) {
    auto* editor = new DropListEdit(
        [](const std::string& path) { return droppedFolder(platform::driveMap(), path); }, parent);
    editor->setObjectName(name);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setTabChangesFocus(true);
    editor->setPlainText(QString::fromStdString(listEditorText(entries)));
    return editor;
}

// Goes through the same ":"-joined value that overlong() measures, so the length check and the
// collected entries start from one text. "/a\n\n/b\n" reaches splitDirectoryList as "/a::/b".
std::vector<std::string> entriesOf(const QPlainTextEdit& editor) {
    const auto value = listValueFromEditor(editor.toPlainText().toStdString());
    return value ? splitDirectoryList(*value) : std::vector<std::string>();
}

QLabel* cutNote(const char* name, QWidget* parent) {
    auto* note = new QLabel(parent);
    note->setObjectName(name);
    note->setWordWrap(true);
    note->setStyleSheet("color: #b00000");
    note->hide();
    return note;
}

// Counts the bytes of the joined UTF-8 value, not the characters on screen: "/a\n/b\n" is "/a:/b",
// 5 bytes. A value of exactly kProfileValueMax still passes, and an editor without entries is
// never too long.
bool overlong(const QPlainTextEdit& editor) {
    const auto value = listValueFromEditor(editor.toPlainText().toStdString());
    return value && value->size() > platform::kProfileValueMax;
}

}  // namespace

ListPage::ListPage(const QString& allowLabel, const QString& exceptLabel, const std::vector<std::string>& allowed,
                   const std::vector<std::string>& excepted, QWidget* parent)
    : QWidget(parent),
      allowLabel_(allowLabel),
      exceptLabel_(exceptLabel),
      allowed_(listEditor("allowed", allowed, this)),
      excepted_(listEditor("excepted", excepted, this)),
      allowedCut_(cutNote("allowedCut", this)),
      exceptedCut_(cutNote("exceptedCut", this)) {
    auto* allowTitle = new QLabel(allowLabel, this);
    allowTitle->setBuddy(allowed_);
    auto* exceptTitle = new QLabel(exceptLabel, this);
    exceptTitle->setBuddy(excepted_);

    auto* layout = new QGridLayout(this);
    layout->addWidget(allowTitle, 0, 0);
    layout->addWidget(exceptTitle, 0, 1);
    layout->addWidget(allowed_, 1, 0);
    layout->addWidget(excepted_, 1, 1);
    // The notes start hidden, and a hidden widget takes no room in the layout, so this row appears
    // only once markCut() shows one.
    layout->addWidget(allowedCut_, 2, 0);
    layout->addWidget(exceptedCut_, 2, 1);
}

// Without a stored length the note and tooltip of that side are cleared, so the call can both set
// and undo the mark; the other side is left alone.
void ListPage::markCut(ListSide side, std::optional<std::size_t> storedLength) {
    QLabel* note = side == ListSide::allowed ? allowedCut_ : exceptedCut_;
    QPlainTextEdit* editor = side == ListSide::allowed ? allowed_ : excepted_;
    if (!storedLength) {
        note->hide();
        editor->setToolTip(QString());
        return;
    }
    // The stored length fills the lowest-numbered placeholder of the text and the maximum the next
    // one, so the order of the two calls matters.
    note->setText(QString(texts::kListReadCut).arg(*storedLength).arg(platform::kProfileValueMax));
    editor->setToolTip(note->text());
    note->show();
}

// Gives the label of the first list that is too long. When both are, the excepted list is reported
// only after the allowed one has been shortened.
std::optional<QString> ListPage::overlongList() const {
    if (overlong(*allowed_)) return allowLabel_;
    if (overlong(*excepted_)) return exceptLabel_;
    return std::nullopt;
}

// The pair holds pointers, so although it is passed by value the caller's own vectors are
// replaced; both must be set. No length is checked here: that is left to overlongList().
void ListPage::collect(ListPair lists) const {
    *lists.allowed = entriesOf(*allowed_);
    *lists.excepted = entriesOf(*excepted_);
}

}  // namespace velmora
