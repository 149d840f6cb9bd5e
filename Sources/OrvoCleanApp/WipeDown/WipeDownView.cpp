/*
 * Builds the wipe-down page: a heading, then a glass panel with a note, the time-limit picker, a
 * shortcuts caption, the start button, and a caption that appears only where the desktop keeps its
 * own shortcuts. The picker writes the limit into the application state, and every start path
 * reads it back from there rather than from the combo box before calling the controller's start.
 * The page also paints the tool's wash behind itself and is registered with the screen factory.
 */
#include "OrvoCleanApp/WipeDown/WipeDownView.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/DisplaySettings.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoCore/System/WipeDown.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orvo {

WipeDownView::WipeDownView(const ScreenContext& context, WipeDownController& controller, QWidget* parent)
    : QWidget(parent), context_(context), controller_(controller) {
    setObjectName(QStringLiteral("wipeDownView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);

    // Plain text keeps any markup-like characters in the shown string from being interpreted.
    auto* heading = new QLabel(qshown(S::wipeDownTool), this);
    heading->setObjectName(QStringLiteral("wipeDownSection"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(textFont(TextStyle::headline));
    column->addWidget(heading);

    auto* section = new GlassPanel(12, this);
    section->setObjectName(QStringLiteral("wipeDownForm"));
    section->setMaximumWidth(640);
    auto* rows = new QVBoxLayout(section);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(12);

    QLabel* note = secondaryLabel(qshown(S::wipeDownNote), true, section);
    note->setObjectName(QStringLiteral("wipeDownNote"));
    rows->addWidget(note);

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = new QLabel(qshown(S::wipeDownLimitPicker), section);
    pickerLabel->setTextFormat(Qt::PlainText);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch(1);
    minutes_ = new QComboBox(section);
    minutes_->setObjectName(QStringLiteral("wipeDownMinutes"));
    minutes_->setAccessibleName(qshown(S::wipeDownLimitPicker));
    pickerLabel->setBuddy(minutes_);
    AppState& state = context_.state.state();
    // Each allowed choice becomes an item whose data is its minute count, and the item equal to
    // the stored setting becomes current; a stored value outside the choices leaves the first item
    // showing.
    for (int choice : Settings::wipeDownMinutes.choices) {
        minutes_->addItem(QString::fromStdString(S::count(choice, "minute", "minutes")), choice);
        if (choice == state.get(Settings::wipeDownMinutes)) minutes_->setCurrentIndex(minutes_->count() - 1);
    }
    // activated fires only for a user's pick, not for the setCurrentIndex calls above, so building
    // the page never writes the setting.
    connect(minutes_, &QComboBox::activated, this, [this](int index) {
        context_.state.state().set(Settings::wipeDownMinutes, minutes_->itemData(index).toInt());
    });
    pickerRow->addWidget(minutes_);
    rows->addLayout(pickerRow);

    QLabel* shortcuts = secondaryLabel(qshown(S::wipeDownSystemShortcuts), true, section);
    shortcuts->setObjectName(QStringLiteral("wipeDownSystemShortcuts"));
    shortcuts->setFont(textFont(TextStyle::caption));
    rows->addWidget(shortcuts);

    auto* start = new QPushButton(qshown(S::wipeDownStart), section);
    start->setObjectName(QStringLiteral("wipeDownStart"));
    glassButton(*start, true);
    // The limit is read at the press, so a choice made in the settings or the
    // menu bar meanwhile counts.
    auto press = [this] { controller_.start(context_.state.state().get(Settings::wipeDownMinutes)); };
    connect(start, &QPushButton::clicked, this, press);
    keepListKeysInOpenPickers();
    // Return and the keypad's Enter both start the mode while the focus is anywhere inside the
    // page, through the same press as the button.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    returnKey->setObjectName(QStringLiteral("wipeDownStartShortcut"));
    returnKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(returnKey, &QShortcut::activated, this, press);
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    enter->setContext(Qt::WidgetWithChildrenShortcut);
    connect(enter, &QShortcut::activated, this, press);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(start);
    startRow->addStretch(1);
    rows->addLayout(startRow);

    // Where the desktop's compositor keeps its own shortcuts, say so rather
    // than let the page promise what no app can do there.
    if (!controller_.canHoldKeyboard()) {
        // canHoldKeyboard is read only once, when the page is built, so this caption reflects what
        // was known at that moment and does not appear or vanish later.
        QLabel* kept = secondaryLabel(qshown(S::wipeDownShortcutsKept), true, section);
        kept->setObjectName(QStringLiteral("wipeDownShortcutsKept"));
        kept->setFont(textFont(TextStyle::caption));
        rows->addWidget(kept);
    }

    column->addWidget(section);
    column->addStretch(1);
}

// The paint event's region is not used: the whole rect is washed in the wipe-down tool's style,
// following the current reduce-transparency display setting.
void WipeDownView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Wash::paint(painter, QRectF(rect()), ToolRegistry::styleOf(ToolRegistry::key(ScreenId::wipeDown)),
                DisplaySettings::current().reduceTransparency);
}

// The factory keeps this lambda, which holds the controller by reference, so the controller must
// outlive every page the factory makes; each call creates a fresh page.
void registerWipeDownScreen(ScreenFactory& screens, WipeDownController& controller) {
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::wipeDown)),
                           [&controller](const ScreenContext& context) -> QWidget* {
                               return new WipeDownView(context, controller);
                           });
}

} // namespace orvo
