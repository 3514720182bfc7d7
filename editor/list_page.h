// A page with a pair of directory lists: the directories granted and those excepted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace velmora {

struct ListPair {
    std::vector<std::string>* allowed;
    std::vector<std::string>* excepted;
};

enum class ListSide { allowed, excepted };

class ListPage : public QWidget {
    Q_OBJECT
public:
    ListPage(const QString& allowLabel, const QString& exceptLabel, const std::vector<std::string>& allowed,
             const std::vector<std::string>& excepted, QWidget* parent);

    // The label of a list whose value would not fit into a profile value, if any.
    std::optional<QString> overlongList() const;

    void collect(ListPair lists) const;

    // The label of one side, colon included.
    const QString& label(ListSide side) const { return side == ListSide::allowed ? allowLabel_ : exceptLabel_; }

    // Marks one side as read cut from a stored value of `storedLength` characters, or clears
    // the mark when nothing was cut.
    void markCut(ListSide side, std::optional<std::size_t> storedLength);

private:
    QString allowLabel_, exceptLabel_;
    QPlainTextEdit* allowed_;
    QPlainTextEdit* excepted_;
    QLabel* allowedCut_;
    QLabel* exceptedCut_;
};

}  // namespace velmora
