// Helpers that drive the editor's windows the way a person would: typing, clicking, and
// answering the modal boxes that pop up while a button's handler still runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "platform/profile_store.h"

namespace velmora::test {

// Ends a modal dialog whatever its buttons: a message box without an escape button ignores
// a plain close.
inline void dismiss(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
    else if (modal) modal->close();
}

// Chooses `path` in a file dialog and accepts it. The dialog's file system model loads in a
// thread of its own: a name selected before it has loaded the folder may not reach the name
// field, and the accept then leaves the dialog open (the editor test hung so now and then).
// The name is then typed into the field; a dialog still open after that is dismissed, so the
// test fails on what it checks instead of waiting in the dialog's loop.
inline void acceptFileInDialog(QFileDialog* dialog, const QString& path) {
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    if (!dialog->isVisible()) return;
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(path);
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    if (dialog->isVisible()) dismiss(dialog);
}

// Waits for a modal window of type T and hands it to `act`. The wait is bounded: after
// `limitMs` a modal window of any other kind is closed (so a test cannot hang on it) and
// the watcher reports that it never saw its window.
template <typename T>
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(T*)> act, int limitMs = 5000)
        : state_(std::make_shared<State>()) {
        state_->act = std::move(act);
        state_->triesLeft = limitMs / kPollMs;
        poll(state_);
    }
    ~ModalWatcher() { state_->stopped = true; }
    ModalWatcher(const ModalWatcher&) = delete;
    ModalWatcher& operator=(const ModalWatcher&) = delete;

    bool seen() const { return state_->seen; }

private:
    static constexpr int kPollMs = 10;
    struct State {
        std::function<void(T*)> act;
        int triesLeft = 0;
        bool seen = false;
        bool stopped = false;
    };
    std::shared_ptr<State> state_;

    static void poll(std::shared_ptr<State> state) {
        QTimer::singleShot(kPollMs, [state] {
            if (state->stopped) return;
            if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
                state->seen = true;
                state->act(modal);
                return;
            }
            if (--state->triesLeft > 0) return poll(state);
            dismiss(QApplication::activeModalWidget());
        });
    }
};

// What a message box showed, and the button it was answered with.
struct BoxSeen {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

inline std::function<void(QMessageBox*)> answerBox(BoxSeen& seen, QMessageBox::StandardButton answer) {
    return [&seen, answer](QMessageBox* box) {
        seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons()};
        box->button(answer)->click();
    };
}

inline void clickDialogButton(QWidget& dialog, QDialogButtonBox::StandardButton which) {
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

// Presses Save; a box that pops up instead is dismissed and makes the result false.
inline bool saveQuietly(QWidget& dialog) {
    ModalWatcher<QWidget> unexpected(dismiss, 2000);
    clickDialogButton(dialog, QDialogButtonBox::Save);
    return !unexpected.seen();
}

// Lets deferred deletions of closed dialogs happen.
inline void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

inline std::optional<std::string> profileKey(const std::string& profile, const std::string& user,
                                             const std::string& key) {
    auto file = platform::openProfile(profile);
    if (!file) return std::nullopt;
    return platform::profileQueryString(*file, "U" + user, key);
}

}  // namespace velmora::test
