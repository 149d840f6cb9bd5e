/*
 * A red, word-wrapped label that mirrors the state's settingsSaveFailure: follow() fills the text
 * from it, copies that text into the accessible description and shows the label only while a
 * failure is held. It runs once in the constructor and again on every change signal for that
 * field, so the label matches the state from the start.
 */
#include "OrvoCleanApp/Shell/SettingsSaveNote.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/S.hpp"

namespace orvo {

SettingsSaveNote::SettingsSaveNote(AppStateObject& object, QWidget* parent) : QLabel(parent), object_(object) {
    setObjectName(QStringLiteral("settingsSaveFailure"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setContentsMargins(12, 6, 12, 6);
    setFont(textFont(TextStyle::callout));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, SystemColor::red());
    setPalette(palette);
    // Read out when it appears, as a status line is.
    setAccessibleName(qshown(S::settingsWindow));
    connect(&object_, &AppStateObject::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::settingsSaveFailure) follow();
    });
    follow();
}

void SettingsSaveNote::follow() {
    const auto& failure = object_.state().settingsSaveFailure();
    setText(failure ? qshown(S::settingsSaveFailed(*failure)) : QString());
    setAccessibleDescription(text());
    setVisible(failure.has_value());
}

} // namespace orvo
