// The entry field and list editor that take local files dropped onto them.
#include "editor/drop_fields.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QUrl>

namespace velmora {

namespace {

// Nothing comes back both for a URL that is not a local file and for a path the converter refuses,
// so callers treat the two cases alike.
std::optional<std::string> convertUrl(const QUrl& url, const DropConverter& convert) {
    if (!url.isLocalFile()) return std::nullopt;
    return convert(url.toLocalFile().toStdString());
}

// Drag-enter and drag-move get the same answer: a copy, or not here at all.
void answerDrag(QDragMoveEvent* event, const DropConverter& convert) {
    // QDragEnterEvent derives from QDragMoveEvent, which lets one function serve both handlers of
    // both widgets.
    if (event->mimeData() && dragAcceptable(*event->mimeData(), convert)) {
        // The action is forced to a copy because a source that is told its files were moved may
        // delete them.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace

// The emptiness test has to come first, since back() on an empty list is undefined.
bool dragAcceptable(const QMimeData& data, const DropConverter& convert) {
    const QList<QUrl> urls = data.urls();
    return !urls.isEmpty() && convertUrl(urls.back(), convert).has_value();
}

// Refused URLs are skipped and the rest keep their order. The drag answer looked at the last URL
// only, so earlier ones meet the converter for the first time here: of a refused file followed by
// a good one, just the second is returned.
std::vector<std::string> acceptedDrops(const QMimeData& data, const DropConverter& convert) {
    std::vector<std::string> accepted;
    for (const QUrl& url : data.urls())
        if (auto text = convertUrl(url, convert)) accepted.push_back(std::move(*text));
    return accepted;
}

DropLineEdit::DropLineEdit(DropConverter convert, QString suffix, QWidget* parent)
    : QLineEdit(parent), convert_(std::move(convert)), suffix_(std::move(suffix)) {
    setAcceptDrops(true);
}

void DropLineEdit::dragEnterEvent(QDragEnterEvent* event) { answerDrag(event, convert_); }

void DropLineEdit::dragMoveEvent(QDragMoveEvent* event) { answerDrag(event, convert_); }

void DropLineEdit::dropEvent(QDropEvent* event) {
    if (!event->mimeData()) return event->ignore();
    const auto accepted = acceptedDrops(*event->mimeData(), convert_);
    if (accepted.empty()) return event->ignore();
    // Replacing the text once per accepted file would leave the last one standing, so only that
    // one is set. With the suffix "/", a drop converted to "/x/a" and "/x/b" shows "/x/b/".
    setText(QString::fromStdString(accepted.back()) + suffix_);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

DropListEdit::DropListEdit(DropConverter convert, QWidget* parent)
    : QPlainTextEdit(parent), convert_(std::move(convert)) {
    setAcceptDrops(true);
}

void DropListEdit::dragEnterEvent(QDragEnterEvent* event) { answerDrag(event, convert_); }

void DropListEdit::dragMoveEvent(QDragMoveEvent* event) { answerDrag(event, convert_); }

void DropListEdit::dropEvent(QDropEvent* event) {
    if (!event->mimeData()) return event->ignore();
    const auto accepted = acceptedDrops(*event->mimeData(), convert_);
    if (accepted.empty()) return event->ignore();
    QString lines;
    // A last line typed without its line end would otherwise run into the dropped one.
    const QString current = toPlainText();
    // With "/a" in the editor and "/b" dropped, the inserted text is "\n/b\n"; with "/a\n" or an
    // empty editor it is "/b\n".
    if (!current.isEmpty() && !current.endsWith('\n')) lines += '\n';
    for (const auto& path : accepted) lines += QString::fromStdString(path) + '\n';
    // A cursor of its own puts the lines at the end of the document wherever the user's cursor
    // stands, and inserting, unlike setPlainText, keeps the undo history.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(lines);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace velmora
