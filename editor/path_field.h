// A file path shown like a label in the main window. While it is not being read with the
// keyboard it is elided in the middle, so the start of the path and the file name both stay
// in sight; with the focus it holds the whole path to scroll through and copy.
#pragma once

#include <QLineEdit>
#include <QString>

namespace velmora {

class PathField : public QLineEdit {
    Q_OBJECT
public:
    explicit PathField(const char* name, QWidget* parent);

    void setPath(const QString& path);
    const QString& path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showPath();

    QString path_;
};

}  // namespace velmora
