#pragma once
// The small views the screens share, each drawn from a tool style or plain
// texts: the icon tile, the screen wash, the big figure, the spinning scan ring
// and the ring gauge. Sizes are in device-independent pixels.

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/DisplaySettings.hpp"

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPainter;
class QVariantAnimation;

namespace orvo {

// A rounded, gradient-filled tile carrying the style's symbol in white, with a
// soft shadow of the style's first colour below it.
class IconTile : public QWidget {
    Q_OBJECT

public:
    IconTile(ToolStyle style, qreal size, QWidget* parent = nullptr);
    const ToolStyle& style() const { return style_; }
    qreal edge() const { return size_; }
    // Where the tile stands inside the widget; the rest holds its shadow.
    QRectF tileRect() const;
    QSize sizeHint() const override;

    // Room the shadow needs around a tile of edge `size`.
    static QMarginsF shadowMargins(qreal size);
    // Draws shadow and tile for the tile square `tile`.
    static void paint(QPainter& painter, const QRectF& tile, const ToolStyle& style);
    // A tile with its shadow room, for icons of lists and buttons.
    static QPixmap pixmap(const ToolStyle& style, qreal size, qreal devicePixelRatio = 2.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToolStyle style_;
    qreal size_;
};

// The soft gradient behind a screen: the window colour, and over it a faint
// diagonal gradient into the style's colours, or the window colour alone when
// the user asks for less transparency.
// Each screen paints it under its own content.
struct Wash {
    static void paint(QPainter& painter, const QRectF& rect, const ToolStyle& style, bool reduceTransparency);
};

// A large figure over its caption.
class BigNumber : public QWidget {
    Q_OBJECT

public:
    BigNumber(const QString& value, const QString& caption, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QLabel* valueLabel() const { return value_; }
    QLabel* captionLabel() const { return caption_; }

private:
    QLabel* value_;
    QLabel* caption_;
};

// The ring that turns while a scan runs: a faint track, an arc in the style's
// colours and the style's tile in the middle. It starts turning when shown,
// and stays at rest when the user asks for less motion.
class ScanRing : public QWidget {
    Q_OBJECT

public:
    ScanRing(ToolStyle style, qreal size, QWidget* parent = nullptr);
    void setReduceMotion(bool on);
    bool spin() const { return spin_; }
    // Whether the arc is turning now.
    bool rotating() const;
    qreal angle() const { return angle_; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMotion();

    ToolStyle style_;
    qreal size_;
    bool reduceMotion_;
    bool spin_ = false;
    qreal angle_ = 0;
    QVariantAnimation* turn_;
};

// A small circular gauge with its value's text in the middle and a caption
// below; read by assistive technology as "label: text".
class RingGauge : public QWidget {
    Q_OBJECT

public:
    RingGauge(double value, const QString& label, const QString& text, ToolStyle style, QWidget* parent = nullptr);
    void setValue(double value);
    // The share of the ring drawn: the value held to 0...1, a value that is not
    // a number counting as 0.
    double shownValue() const { return shown_; }
    static double clamped(double value);
    const ToolStyle& style() const { return style_; }
    const QString& text() const { return text_; }

private:
    QString text_;
    ToolStyle style_;
    double shown_ = 0;
    QWidget* dial_;
};

} // namespace orvo
