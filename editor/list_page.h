// A page with a pair of directory lists: the directories granted and those excepted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

class QPlainTextEdit;

namespace velmora {

struct ListPair {
    std::vector<std::string>* allowed;
    std::vector<std::string>* excepted;
};

class ListPage : public QWidget {
    Q_OBJECT
public:
    ListPage(const QString& allowLabel, const QString& exceptLabel, const std::vector<std::string>& allowed,
             const std::vector<std::string>& excepted, QWidget* parent);

    // The label of a list whose value would not fit into a profile value, if any.
    std::optional<QString> overlongList() const;

    void collect(ListPair lists) const;

private:
    QString allowLabel_, exceptLabel_;
    QPlainTextEdit* allowed_;
    QPlainTextEdit* excepted_;
};

}  // namespace velmora
