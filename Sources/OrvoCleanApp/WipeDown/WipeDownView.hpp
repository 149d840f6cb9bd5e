#pragma once
// The wipe-down page: what the mode does, its time limit (kept in the
// application state, so the menu bar's start uses the same), and the start.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

#include <QWidget>

class QComboBox;

namespace orvo {

class WipeDownController;

class WipeDownView : public QWidget {
    Q_OBJECT

public:
    WipeDownView(const ScreenContext& context, WipeDownController& controller, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ScreenContext context_;
    WipeDownController& controller_;
    QComboBox* minutes_;
};

void registerWipeDownScreen(ScreenFactory& screens, WipeDownController& controller);

} // namespace orvo
