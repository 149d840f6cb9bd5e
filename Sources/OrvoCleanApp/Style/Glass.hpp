#pragma once
// The look every screen shares: translucent rounded panels, the button style
// and the row that holds such buttons. A panel is opaque when the user asks for
// less transparency, and framed by a thin separator line then and when the user
// asks for more contrast.

#include "OrvoCleanApp/Style/DisplaySettings.hpp"

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QPainter;

namespace orvo {

// Paints the panel filling `rect`; adds no padding.
void paintGlassPanel(QPainter& painter, const QRectF& rect, qreal radius, const DisplaySettings& display);

// A container drawn on a glass panel; its content brings its own padding.
class GlassPanel : public QWidget {
    Q_OBJECT

public:
    explicit GlassPanel(qreal radius, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }
    // Read from DisplaySettings::current() when made.
    const DisplaySettings& display() const { return display_; }
    void setDisplay(DisplaySettings display);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    DisplaySettings display_;
};

// Styles a button: prominent for a screen's main action (filled with the brand
// accent), plain for the others (bordered, untinted).
void glassButton(QAbstractButton& button, bool prominent);

// A row of glass buttons; it adds nothing to their layout.
class GlassGroup : public QWidget {
    Q_OBJECT

public:
    explicit GlassGroup(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }

private:
    QHBoxLayout* row_;
};

} // namespace orvo
