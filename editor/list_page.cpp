// A page with one pair of directory lists and the length check before a save.
#include "editor/list_page.h"

#include <QGridLayout>
#include <QLabel>

#include "common/profile.h"
#include "editor/drop_fields.h"
#include "editor/field_text.h"
#include "editor/real_path.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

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

std::vector<std::string> entriesOf(const QPlainTextEdit& editor) {
    const auto value = listValueFromEditor(editor.toPlainText().toStdString());
    return value ? splitDirectoryList(*value) : std::vector<std::string>();
}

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
      excepted_(listEditor("excepted", excepted, this)) {
    auto* allowTitle = new QLabel(allowLabel, this);
    allowTitle->setBuddy(allowed_);
    auto* exceptTitle = new QLabel(exceptLabel, this);
    exceptTitle->setBuddy(excepted_);

    auto* layout = new QGridLayout(this);
    layout->addWidget(allowTitle, 0, 0);
    layout->addWidget(exceptTitle, 0, 1);
    layout->addWidget(allowed_, 1, 0);
    layout->addWidget(excepted_, 1, 1);
}

std::optional<QString> ListPage::overlongList() const {
    if (overlong(*allowed_)) return allowLabel_;
    if (overlong(*excepted_)) return exceptLabel_;
    return std::nullopt;
}

void ListPage::collect(ListPair lists) const {
    *lists.allowed = entriesOf(*allowed_);
    *lists.excepted = entriesOf(*excepted_);
}

}  // namespace velmora
