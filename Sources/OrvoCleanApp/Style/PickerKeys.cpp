#include "OrvoCleanApp/Style/PickerKeys.hpp"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

namespace orvo {

namespace {

// Qt's own list chooses (Return, Enter) or closes (Escape) on the key's
// shortcut check, but leaves the check unanswered: the window's shortcut for
// the same key then fires too (a page's Start, a window's Close). Answering
// the check for the list, before the list's own handling, keeps the key there;
// the list still does its own choosing, so a choice is made as by a click.
class PickerKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool listKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                             key->matches(QKeySequence::Cancel);
        if (!listKey) return false;
        QWidget* popup = QApplication::activePopupWidget();
        // The list is a window of its own whose parent is its picker.
        if (!popup || !qobject_cast<QComboBox*>(popup->parentWidget())) return false;
        event->accept();
        return false;
    }
};

} // namespace

void keepListKeysInOpenPickers() {
    static QPointer<PickerKeys> installed;
    if (installed || !qApp) return;
    installed = new PickerKeys(qApp);
    qApp->installEventFilter(installed);
}

} // namespace orvo
