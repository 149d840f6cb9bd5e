/*
 * Builds the settings window. SettingsView lays a sidebar of panes beside a detail area that holds
 * the save note over one pane's form. Every choice runs setTab, which stores the pane id in the
 * defaults; selectRow and showPane then both read it back through tab(), and showPane replaces the
 * form with a fresh one from makePane. SettingsWindow makes one top-level window around a view on
 * first open, adds Escape, quit and undo keys, centres it on the free part of the screen and
 * reuses it until closing deletes it.
 */
#include "OrvoCleanApp/Settings/SettingsView.hpp"

#include "OrvoCleanApp/Settings/IgnoreListSettings.hpp"
#include "OrvoCleanApp/Settings/MenuBarSettings.hpp"
#include "OrvoCleanApp/Settings/SettingsPanes.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/SettingsSaveNote.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Reminder.hpp"
#include "OrvoCore/Text/Fixed/Settings.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/Fixed/UserJunk.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace orvo {

// The ids, not the rows' places, are what is stored and what makePane switches on, so the
// sidebar's order (ignore list, check-up and menu bar before the tool panes) can change without
// moving a stored choice.
std::vector<SettingsView::Pane> SettingsView::panes() {
    return {
        {1, S::settingsGeneral, "gearshape"},
        {2, S::settingsExclusions, "nosign"},
        {11, S::ignoreListTab, "eye.slash"},
        {9, S::settingsCheckup, "checkmark.seal"},
        {10, S::menuBarTab, "menubar.rectangle"},
        {3, S::dupTool, "doc.on.doc"},
        {4, S::largeTool, "externaldrive"},
        {5, S::appsTool, "app.badge.checkmark"},
        {6, S::junkTool, "trash.circle"},
        {7, S::similarTool, "photo.on.rectangle.angled"},
        {8, S::downloadsTool, "arrow.down.circle"},
    };
}

SettingsView::SettingsView(AppStateObject& object, SettingsServices services, QWidget* parent)
    : QWidget(parent), object_(object), services_(std::move(services)) {
    setObjectName(QStringLiteral("settingsView"));
    setFixedSize(width, height);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("settingsSplit"));
    // Neither the sidebar nor the form can be dragged shut, and the sidebar's width stays between
    // 190 and 230.
    splitter_->setChildrenCollapsible(false);
    outer->addWidget(splitter_);

    sidebar_ = new QListWidget(splitter_);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setMinimumWidth(sidebarMinimum);
    sidebar_->setMaximumWidth(sidebarMaximum);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setSpacing(1);
    for (const Pane& pane : panes()) {
        // White on the chosen row's highlight, the accent colour elsewhere.
        QIcon icon = Symbols::icon(pane.symbol, 18, SystemColor::accent());
        // The selected-state pixmap is drawn at the widget's device pixel ratio so it stays sharp
        // on scaled screens.
        icon.addPixmap(Symbols::pixmap(pane.symbol, 18, Qt::white, devicePixelRatioF()), QIcon::Selected);
        auto* row = new QListWidgetItem(icon, qshown(pane.title), sidebar_);
        // The pane id rides on the row; the selection handler and selectRow read it back from
        // here.
        row->setData(Qt::UserRole, pane.id);
        row->setSizeHint(QSize(0, 30));
    }

    detailArea_ = new QWidget(splitter_);
    detailArea_->setObjectName(QStringLiteral("settingsDetail"));
    detailLayout_ = new QVBoxLayout(detailArea_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLayout_->setSpacing(0);
    // Above every pane, while the settings file can't be written.
    detailLayout_->addWidget(new SettingsSaveNote(object_, detailArea_));
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detailArea_);
    splitter_->setStretchFactor(1, 1);
    // Extra width goes to the form; of the 780, the sidebar starts at 210 and the form at 570.
    splitter_->setSizes({sidebarDefault, width - sidebarDefault});

    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto chosen = sidebar_->selectedItems();
        // An empty choice (a click beside the rows) keeps the pane shown.
        if (chosen.isEmpty()) {
            // Selects the stored row again with signals blocked, so this handler does not run a
            // second time.
            selectRow();
            return;
        }
        setTab(chosen.front()->data(Qt::UserRole).toInt());
    });
    selectRow();
    showPane();
}

// Nothing stored gives 1, and a stored number outside int's range gives 0. No pane has 0, nor any
// other unknown id such as 42: then no row is selected and makePane falls back to General.
int SettingsView::tab() const {
    const auto stored = object_.state().defaults()->integer(tabKey);
    if (!stored || *stored < std::numeric_limits<int>::min() || *stored > std::numeric_limits<int>::max()) return stored ? 0 : 1;
    return static_cast<int>(*stored);
}

void SettingsView::setTab(int id) {
    // Stored first, because selectRow and showPane take the id from tab(), not from the argument.
    object_.state().defaults()->set(tabKey, int64_t{id});
    selectRow();
    showPane();
}

void SettingsView::selectRow() {
    // Selection changes made here must not reach itemSelectionChanged, which would call setTab
    // again.
    QSignalBlocker quiet(sidebar_);
    const int id = tab();
    sidebar_->clearSelection();
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        if (item->data(Qt::UserRole).toInt() == id) {
            item->setSelected(true);
            sidebar_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        }
    }
}

void SettingsView::showPane() {
    // The old form is hidden now and deleted once control is back in the event loop; the new one
    // goes below the save note.
    if (detail_) {
        detail_->hide();
        detail_->deleteLater();
    }
    detail_ = makePane(tab());
    detailLayout_->addWidget(detail_);
}

QWidget* SettingsView::makePane(int id) {
    switch (id) {
    // The flag lives in the view and is passed by reference, so the built-in list stays open or
    // shut across pane changes.
    case 2: return new ExclusionsPane(object_, services_, showBuiltInExclusions_, detailArea_);
    case 3: return new DuplicatesPane(object_, detailArea_);
    case 4: return new LargeOldPane(object_, detailArea_);
    case 5: return new AppsPane(object_, detailArea_);
    case 6: return new JunkPane(object_, detailArea_);
    case 7: return new SimilarPane(object_, detailArea_);
    case 8: return new DownloadsPane(object_, detailArea_);
    case 9: return new CheckupPane(object_, services_, detailArea_);
    case 10:
        if (!services_.menuBar) {
            auto* empty = new QWidget(detailArea_);
            empty->setObjectName(QStringLiteral("menuBarPane"));
            return empty;
        }
        return new MenuBarSettings(object_, services_.menuBar, services_.accessibilityTrusted, detailArea_);
    case 11: return new IgnoreListSettings(object_, services_, detailArea_);
    // Pane 1 and every id no case names, 0 included.
    default: return new GeneralPane(object_, detailArea_);
    }
}

// --- The window ------------------------------------------------------------------

SettingsWindow::SettingsWindow(AppStateObject& state, SettingsServices services)
    : object_(state), services_(std::move(services)) {}

// Closing has already deleted the window and nulled the pointer, so this deletes only a window
// still open.
SettingsWindow::~SettingsWindow() { delete window_.data(); }

void SettingsWindow::open() {
    // The pointer is null after a close, so each opening after one builds a new window and view on
    // the stored pane.
    if (!window_) {
        auto* made = new QWidget;
        made->setObjectName(QStringLiteral("settings"));
        made->setWindowTitle(qshown(S::settingsWindow));
        made->setAttribute(Qt::WA_DeleteOnClose);
        // Its size is fixed: nothing to maximise.
        made->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(object_, services_, made));
        // The window takes the view's fixed 780 by 520 and cannot be resized.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // Escape closes it, as a desktop's settings windows close; Ctrl+Q
        // quits from here as from the main window.
        keepListKeysInOpenPickers();
        auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), made);
        close->setObjectName(QStringLiteral("settingsClose"));
        QObject::connect(close, &QShortcut::activated, made, [made] {
            // The window's shortcut comes before what is inside it, so it
            // closes the innermost thing only: the words in a search field,
            // then the window (a picker's open list takes its own Escape).
            auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            // With "cache" typed in a search field that has a clear button, the first Escape
            // empties the field and the second closes the window.
            if (field && made->isAncestorOf(field) && field->isClearButtonEnabled() && !field->text().isEmpty()) {
                field->clear();
                return;
            }
            made->close();
        });
        // Only when the application provides a quit; the function is copied into the handler.
        if (services_.quit) {
            auto* quit = new QShortcut(MainMenu::quitKeys, made);
            quit->setObjectName(QStringLiteral("settingsQuit"));
            QObject::connect(quit, &QShortcut::activated, made, [quit = services_.quit] { quit(); });
        }
        // The window's own Ctrl+Z reaches the same history as the main window's Edit menu.
        if (services_.undo) {
            auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), made);
            undo->setObjectName(QStringLiteral("settingsUndo"));
            // The stack is held by a QPointer, so a stack deleted since then is skipped, not
            // called.
            QObject::connect(undo, &QShortcut::activated, made, [stack = services_.undo] {
                if (stack) stack->undo();
            });
        }
        // Placed wholly on the free part of the screen the user works on,
        // centred there, rather than wherever a window manager puts a new
        // window (part of it below the screen's foot).
        QScreen* screen = QApplication::activeWindow() ? QApplication::activeWindow()->screen() : QApplication::primaryScreen();
        if (screen) {
            // Sized first, so the rectangle below is the real one.
            made->adjustSize();
            const QRect free = screen->availableGeometry();
            QRect place(QPoint(), made->size());
            place.moveCenter(free.center());
            // Clamped into the free area, the top limit last: with free rows 0 to 767 and a window
            // 800 high, centring gives top -16, the bottom limit gives -32 and the top limit wins
            // at 0.
            place.moveTop(std::max(free.top(), std::min(place.top(), free.bottom() + 1 - place.height())));
            place.moveLeft(std::max(free.left(), std::min(place.left(), free.right() + 1 - place.width())));
            made->move(place.topLeft());
        }
        window_ = made;
    }
    QWidget* shown = window_.data();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

} // namespace orvo
