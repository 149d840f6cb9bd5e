#pragma once
// The non-modal confirmation of an action a screen starts: the title as its
// text (always shown), the message as informative text, the action's button
// and Cancel, which Escape chooses. Plain text throughout.

#include <QPointer>

#include <functional>
#include <string>

class QDialog;
class QMessageBox;
class QWidget;

namespace orvo {

struct Confirmation {
    const char* objectName;       // the dialog's
    std::string title;            // as stored; shown in this desktop's words
    std::string message;
    std::string confirm;          // the action's button text
    const char* confirmObjectName;
    bool destructive = false;     // the action deletes for good
};

// Shows the dialog over `parent`. `confirmed` runs when the action's button was
// chosen; `closed` runs after every answer, by either button or a dismissal,
// before `confirmed`. The dialog deletes itself once answered.
QPointer<QMessageBox> askToConfirm(QWidget* parent, const Confirmation& question, std::function<void()> confirmed,
                                   std::function<void()> closed = {});

// From now on, whenever `dialog` closes while it is the active window (by a
// button, Escape, Return, the window manager or its owner's going alike), the
// window it stands over is raised and activated again, and asked again until
// the window system has made it active (or another window of the application
// is, or a short while passed). Some window managers activate nothing when a
// window goes, or something else, and under X the activation moves only after
// the dialog's hide: the window below would stay deaf to its keys (Ctrl+Q)
// until clicked. Every question a window asks closes this way, the folder
// chooser too.
void handBackActivationOnClose(QDialog& dialog);

} // namespace orvo
