/*
 * Paints the shared visual pieces from a `ToolStyle`. `addStops` spreads colours along any
 * gradient. A blurred, tinted alpha mask from `paintShadow` forms the icon tile's shadow.
 * `IconTile::paint` is static, so the tile widget, its pixmaps and the scan ring's centre all draw
 * the same tile. `ScanRing` drives its arc's angle from a looping animation, which runs only while
 * shown and motion is allowed. `RingGauge` keeps the clamped value, and its private dial widget
 * reads that value back when it paints, so a value change needs only a repaint of the dial.
 */
#include "OrvoCleanApp/Style/Components.hpp"

#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"

#include <QConicalGradient>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo {

namespace {

// Stops spread evenly along a gradient.
void addStops(QGradient& gradient, const std::vector<QColor>& colours) {
    if (colours.empty()) return;
    // One colour is set at both ends so the gradient paints it flat.
    if (colours.size() == 1) {
        gradient.setColorAt(0, colours.front());
        gradient.setColorAt(1, colours.front());
        return;
    }
    // Positions are i / (n − 1): three colours land at 0, 0.5 and 1.
    for (size_t i = 0; i < colours.size(); ++i)
        gradient.setColorAt(static_cast<qreal>(i) / static_cast<qreal>(colours.size() - 1), colours[i]);
}

// One pass of a running-sum box blur over the alpha of a premultiplied image,
// along rows (horizontal) or columns.
void boxBlurAlpha(QImage& image, int radius, bool horizontal) {
    // Radii below 1 leave the image untouched.
    if (radius < 1) return;
    const int width = image.width(), height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    auto* pixels = reinterpret_cast<QRgb*>(image.bits()); // detaches once, here
    // The stride comes from `bytesPerLine`, so any padding at the end of a row is stepped over.
    const qsizetype stride = image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    const qsizetype step = horizontal ? 1 : stride;
    std::vector<int> source(static_cast<size_t>(length));
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        QRgb* first = horizontal ? pixels + line * stride : pixels + line;
        // The alphas are copied out first because the loop below overwrites the same pixels it
        // still needs to read.
        for (int i = 0; i < length; ++i) source[static_cast<size_t>(i)] = qAlpha(first[i * step]);
        int sum = 0;
        // The window is seeded with indices 0…radius; the missing left half counts as zero.
        for (int i = 0; i <= radius && i < length; ++i) sum += source[static_cast<size_t>(i)];
        for (int i = 0; i < length; ++i) {
            // The sum is always divided by the full window, so edges fade. With radius 2, pixel 0
            // gets (s0+s1+s2)/5. Each output is premultiplied black, and the tint pass recolours
            // it later.
            first[i * step] = qRgba(0, 0, 0, sum / window);
            int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= source[static_cast<size_t>(out)];
            if (in < length) sum += source[static_cast<size_t>(in)];
        }
    }
}

// The tile's shadow: its shape in `colour`, blurred by `blur` and moved down by `drop`.
void paintShadow(QPainter& painter, const QRectF& tile, qreal radius, const QColor& colour, qreal blur,
                 qreal drop) {
    qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // With blur 8 (a 40-pixel tile), pad = ceil(12) + 1 = 13 on every side, giving the blur room
    // to spread.
    int pad = static_cast<int>(std::ceil(blur * 1.5)) + 1;
    QSize pixels(static_cast<int>(std::ceil((tile.width() + 2 * pad) * scale)),
                 static_cast<int>(std::ceil((tile.height() + 2 * pad) * scale)));
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // This painter lives in its own scope, so its drawing is finished before the blur reads
        // the pixels.
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing);
        shape.scale(scale, scale);
        shape.setPen(Qt::NoPen);
        shape.setBrush(Qt::black);
        shape.drawRoundedRect(QRectF(pad, pad, tile.width(), tile.height()), radius, radius);
    }
    // Three box passes come close to a Gaussian blur of this radius.
    int box = std::max(1, static_cast<int>(std::lround(blur * scale / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurAlpha(mask, box, true);
        boxBlurAlpha(mask, box, false);
    }
    // Colour the blurred alpha.
    {
        QPainter tint(&mask);
        // `SourceIn` keeps the mask's alpha and swaps in the colour, so the result's alpha is the
        // colour's alpha (0.35 from `paint`) times the mask's alpha.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mask.rect(), colour);
    }
    // With the ratio set, the mask is drawn at its logical size. It is offset back by `pad` and
    // down by `drop`.
    mask.setDevicePixelRatio(scale);
    painter.drawImage(QPointF(tile.left() - pad, tile.top() - pad + drop), mask);
}

} // namespace

// --- IconTile -------------------------------------------------------------------

IconTile::IconTile(ToolStyle style, qreal size, QWidget* parent) : QWidget(parent), style_(std::move(style)), size_(size) {
    // A 40-pixel tile gets margins of 8, 4.8, 8 and 11.2, making a 56×56 widget.
    QMarginsF room = shadowMargins(size_);
    setFixedSize(static_cast<int>(std::ceil(size_ + room.left() + room.right())),
                 static_cast<int>(std::ceil(size_ + room.top() + room.bottom())));
    // The area around the tile stays see-through, so the shadow falls on the parent.
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks pass to whatever lies beneath the tile.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QMarginsF IconTile::shadowMargins(qreal size) {
    qreal blur = 0.2 * size, drop = 0.08 * size;
    // The top margin shrinks by the drop, because the shadow is moved downward, and is never
    // negative.
    return QMarginsF(blur, std::max<qreal>(0, blur - drop), blur, blur + drop);
}

QRectF IconTile::tileRect() const {
    QMarginsF room = shadowMargins(size_);
    return QRectF(room.left(), room.top(), size_, size_);
}

QSize IconTile::sizeHint() const { return QWidget::size(); }

void IconTile::paint(QPainter& painter, const QRectF& tile, const ToolStyle& style) {
    // `save()` and `restore()` return the painter unchanged, which callers such as `ScanRing` rely
    // on after drawing the tile.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    qreal size = tile.width();
    qreal radius = 0.28 * size;
    // An empty style falls back to the live accent, both for the shadow and as a single flat stop.
    QColor first = style.colors.empty() ? SystemColor::accent() : style.colors.front();
    QColor shadow = first;
    shadow.setAlphaF(0.35f);
    paintShadow(painter, tile, radius, shadow, 0.2 * size, 0.08 * size);

    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    addStops(fill, style.colors.empty() ? std::vector<QColor>{first} : style.colors);
    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);
    painter.fillPath(shape, fill);

    qreal symbol = 0.5 * size;
    // The symbol box is half the edge, centred on the tile.
    QRectF box(tile.center().x() - symbol / 2, tile.center().y() - symbol / 2, symbol, symbol);
    Symbols::draw(painter, box, style.symbol, Qt::white);
    painter.restore();
}

QPixmap IconTile::pixmap(const ToolStyle& style, qreal size, qreal devicePixelRatio) {
    QMarginsF room = shadowMargins(size);
    QSizeF whole(size + room.left() + room.right(), size + room.top() + room.bottom());
    // For size 40 at ratio 2, the 56×56 logical area becomes 112×112 device pixels.
    QPixmap made((whole * devicePixelRatio).toSize());
    made.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before painting.
    made.fill(Qt::transparent);
    QPainter painter(&made);
    paint(painter, QRectF(room.left(), room.top(), size, size), style);
    return made;
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, tileRect(), style_);
}

// --- Wash -----------------------------------------------------------------------

void Wash::paint(QPainter& painter, const QRectF& rect, const ToolStyle& style, bool reduceTransparency) {
    painter.fillRect(rect, SystemColor::windowBackground());
    // With less transparency or no colours, only the window colour is painted.
    if (reduceTransparency || style.colors.empty()) return;
    // The clear stop is the first colour made transparent, so the blend into it
    // does not darken on the way.
    QColor clear = style.colors.front();
    clear.setAlpha(0);
    std::vector<QColor> stops{clear};
    // Two style colours become three stops, at 0 (clear), 0.5 and 1.
    stops.insert(stops.end(), style.colors.begin(), style.colors.end());
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    addStops(gradient, stops);
    painter.save();
    // The opacity applies to the whole gradient fill; the `restore()` keeps it from leaking into
    // the caller's later drawing.
    painter.setOpacity(0.12);
    painter.fillRect(rect, gradient);
    painter.restore();
}

// --- BigNumber ------------------------------------------------------------------

BigNumber::BigNumber(const QString& value, const QString& caption, QWidget* parent)
    : QWidget(parent), value_(new QLabel(value, this)), caption_(new QLabel(caption, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QFont figure = textFont(TextStyle::body, QFont::Bold);
    figure.setPixelSize(44);
    value_->setFont(figure);
    // Plain-text format shows any markup-like characters in the value literally.
    value_->setTextFormat(Qt::PlainText);
    caption_->setFont(textFont(TextStyle::callout));
    caption_->setTextFormat(Qt::PlainText);
    QPalette secondary = caption_->palette();
    secondary.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    caption_->setPalette(secondary);
    column->addWidget(value_, 0, Qt::AlignLeft);
    column->addWidget(caption_, 0, Qt::AlignLeft);
    // The stretch takes up extra height, so both labels stay at the top.
    column->addStretch(1);
}

void BigNumber::setValue(const QString& value) { value_->setText(value); }

// --- ScanRing -------------------------------------------------------------------

ScanRing::ScanRing(ToolStyle style, qreal size, QWidget* parent)
    : QWidget(parent),
      style_(std::move(style)),
      size_(size),
      reduceMotion_(DisplaySettings::current().reduceMotion),
      turn_(new QVariantAnimation(this)) {
    // The widget is exactly the ring's square; the centre tile's shadow is clipped to it.
    setFixedSize(static_cast<int>(std::ceil(size_)), static_cast<int>(std::ceil(size_)));
    setAttribute(Qt::WA_TranslucentBackground);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(1600);
    // A loop count of −1 repeats forever, and the linear curve keeps the speed constant through
    // each 1.6-second turn.
    turn_->setLoopCount(-1);
    turn_->setEasingCurve(QEasingCurve::Linear);
    // The connection uses `this` as context, so it ends when the widget is destroyed. Each frame
    // stores the angle and repaints.
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toDouble();
        update();
    });
}

QSize ScanRing::sizeHint() const { return size(); }

void ScanRing::setReduceMotion(bool on) {
    reduceMotion_ = on;
    applyMotion();
}

bool ScanRing::rotating() const { return turn_->state() == QAbstractAnimation::Running; }

void ScanRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // `spin_` is set on the first show; `hideEvent` only stops the animation.
    spin_ = true;
    applyMotion();
}

void ScanRing::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    turn_->stop(); // only while shown
}

void ScanRing::applyMotion() {
    if (spin_ && !reduceMotion_ && isVisible()) {
        // This check prevents a running animation from restarting at 0 and jumping back.
        if (!rotating()) turn_->start();
    } else {
        turn_->stop();
        // When stopped, the arc is repainted at its rest angle of 0.
        angle_ = 0;
        update();
    }
}

void ScanRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal line = 0.08 * size_;
    // The circle is inset by half the pen width, so the stroke stays inside the widget.
    QRectF circle(line / 2, line / 2, size_ - line, size_ - line);
    QColor track = SystemColor::gray();
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, line));
    painter.drawEllipse(circle);

    // The arc from a tenth to eight tenths of the circle, clockwise from three
    // o'clock, its colours running clockwise too; it turns about the centre.
    painter.save();
    // Rotating about the centre turns both the arc and its gradient together.
    painter.translate(circle.center());
    painter.rotate(angle_);
    painter.translate(-circle.center());
    std::vector<QColor> colours;
    if (!style_.colors.empty()) {
        colours.push_back(style_.colors.front());
        // The first colour is repeated: [a, b] becomes [a, a, b], at clockwise positions 0, 0.5
        // and 1, so a fills the first half.
        colours.insert(colours.end(), style_.colors.begin(), style_.colors.end());
    }
    // The conical gradient's angle 0 is three o'clock, the same place the arc's start angle counts
    // from.
    QConicalGradient sweep(circle.center(), 0);
    // The conical gradient runs counter-clockwise: clockwise position p sits at 1 - p.
    for (size_t i = 0; i < colours.size(); ++i) {
        qreal clockwise = static_cast<qreal>(i) / static_cast<qreal>(std::max<size_t>(1, colours.size() - 1));
        sweep.setColorAt(1.0 - clockwise, colours[i]);
    }
    QPen arc(QBrush(sweep), line, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt angles are in sixteenths of a degree, and negative values run clockwise. The start is
    // −576 (36°) and the span is −4032 (252°).
    painter.drawArc(circle, static_cast<int>(-0.1 * 360 * 16), static_cast<int>(-0.7 * 360 * 16));
    painter.restore();

    // The tile is drawn after `restore()`, so it does not turn with the arc.
    qreal tile = 0.42 * size_;
    IconTile::paint(painter, QRectF(size_ / 2 - tile / 2, size_ / 2 - tile / 2, tile, tile), style_);
}

// --- RingGauge ------------------------------------------------------------------

namespace {

// The gauge itself: a ring filled clockwise from the top, its text in the middle.
class GaugeDial final : public QWidget {
public:
    // The gauge is the dial's parent, so `gauge_` outlives the dial.
    explicit GaugeDial(RingGauge* gauge) : QWidget(gauge), gauge_(gauge) { setFixedSize(70, 70); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The ring of a small capacity gauge, made 1.3 times larger.
        qreal line = 4.5 * 1.3;
        qreal diameter = 44 * 1.3;
        // A ring 57.2 across, with a 5.85 line, sits centred in the 70×70 square and is inset by
        // half the line.
        QRectF ring((width() - diameter) / 2 + line / 2, (height() - diameter) / 2 + line / 2, diameter - line,
                    diameter - line);
        QColor track = SystemColor::gray();
        track.setAlphaF(0.25f);
        painter.setPen(QPen(track, line, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(ring);
        // The value is read from the gauge at paint time. At 0 only the track is drawn.
        double share = gauge_->shownValue();
        if (share > 0) {
            QLinearGradient tint(ring.topLeft(), ring.bottomRight());
            addStops(tint, gauge_->style().colors);
            painter.setPen(QPen(QBrush(tint), line, Qt::SolidLine, Qt::RoundCap));
            // The arc starts at twelve o'clock (90 × 16) and runs clockwise. A share of 0.25 gives
            // −1440, a quarter turn.
            painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(share * 360 * 16)));
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(textFont(TextStyle::caption2, QFont::DemiBold));
        // The text is centred on the whole 70×70 widget, inside the ring.
        painter.drawText(QRectF(rect()), Qt::AlignCenter, gauge_->text());
    }

private:
    RingGauge* gauge_;
};

} // namespace

RingGauge::RingGauge(double value, const QString& label, const QString& text, ToolStyle style, QWidget* parent)
    : QWidget(parent), text_(text), style_(std::move(style)), shown_(clamped(value)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    dial_ = new GaugeDial(this);
    auto* caption = new QLabel(label, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(textFont(TextStyle::caption));
    QPalette secondary = caption->palette();
    secondary.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    caption->setPalette(secondary);
    column->addWidget(dial_, 0, Qt::AlignHCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    // The accessible name is fixed here; `setValue` changes neither it nor the centre text.
    setAccessibleName(label + QStringLiteral(": ") + text);
}

double RingGauge::clamped(double value) {
    // NaN is caught first because `std::clamp` would return it unchanged, as every comparison with
    // NaN is false. −0.2 becomes 0 and 1.5 becomes 1.
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

void RingGauge::setValue(double value) {
    shown_ = clamped(value);
    // Only the dial repaints, since the caption does not depend on the value.
    dial_->update();
}

} // namespace orvo
