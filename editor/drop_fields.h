// Entry fields and list editors that take local files dropped onto them. A drag may carry
// several files: whether it may be dropped is decided by its last one, and the drop then
// applies every file the target accepts. Anything but local files is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPlainTextEdit>

class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace velmora {

// The text a dropped host path gives the target, or nothing when the target refuses it.
using DropConverter = std::function<std::optional<std::string>(const std::string& hostPath)>;

bool dragAcceptable(const QMimeData& data, const DropConverter& convert);
std::vector<std::string> acceptedDrops(const QMimeData& data, const DropConverter& convert);

// Each accepted file replaces the text with its converted path followed by `suffix`.
class DropLineEdit : public QLineEdit {
    Q_OBJECT
public:
    DropLineEdit(DropConverter convert, QString suffix, QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    DropConverter convert_;
    QString suffix_;
};

// Each accepted folder adds its line at the end of the text.
class DropListEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DropListEdit(DropConverter convert, QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    DropConverter convert_;
};

}  // namespace velmora
