#pragma once
// The non-modal confirmation of an action a screen starts: the title as its
// text (always shown), the message as informative text, the action's button
// and Cancel, which Escape chooses. Plain text throughout. Like every question
// it hands its window the activation back once answered (handBackActivationOnClose).

#include "OrvoCleanApp/Services/ActivationHandBack.hpp"

#include <QPointer>

#include <functional>
#include <string>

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

} // namespace orvo
