// The main window's path fields: whole while focused, elided in the middle otherwise.
#include "editor/path_field.h"

#include <QFocusEvent>
#include <QFontMetrics>

namespace velmora {

namespace {

// QLineEdit keeps this many pixels free on each side of its text.
constexpr int kInnerMargin = 2;

}  // namespace

PathField::PathField(const char* name, QWidget* parent) : QLineEdit(parent) {
    setObjectName(name);
    setReadOnly(true);
    setFrame(false);
    setStyleSheet("QLineEdit { background: transparent; }");
}

void PathField::setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    showPath();
}

void PathField::showPath() {
    if (hasFocus()) {
        setText(path_);
        // The file name is the part that tells two paths apart.
        end(false);
        return;
    }
    const QMargins margins = textMargins();
    const int width = contentsRect().width() - margins.left() - margins.right() - 2 * kInnerMargin;
    setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, width));
    setCursorPosition(0);
}

void PathField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    showPath();
}

void PathField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    showPath();
}

void PathField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    showPath();
}

}  // namespace velmora
