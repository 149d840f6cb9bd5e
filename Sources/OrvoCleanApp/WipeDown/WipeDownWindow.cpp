#include "OrvoCleanApp/WipeDown/WipeDownWindow.hpp"

#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/WipeDown/WipeDownController.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <numbers>

namespace orvo {
namespace {

// The hold ring: a faint track and an arc from the top, clockwise.
class HoldRing : public QWidget {
public:
    HoldRing(const WipeDownController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
        setFixedSize(72, 72);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
        QPen track(QColor(255, 255, 255, 51), 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        track.setMiterLimit(10);
        painter.setPen(track);
        painter.drawEllipse(circle);
        QPen arc(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        arc.setMiterLimit(10);
        painter.setPen(arc);
        // Qt's angles run counter-clockwise in sixteenths of a degree from three o'clock.
        int span = -static_cast<int>(controller_.holdProgress() * 360.0 * 16.0);
        painter.drawArc(circle, 90 * 16, span);
    }

private:
    const WipeDownController& controller_;
};

QLabel* hintLine(std::string_view text, TextStyle style, int alpha, QWidget* parent) {
    auto* label = new QLabel(qshown(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(textFont(style));
    // Light tones on the black whatever the desktop's colours.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, alpha));
    label->setPalette(palette);
    return label;
}

} // namespace

WipeDownOverlay::WipeDownOverlay(WipeDownController& controller, int hintMilliseconds, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("wipeDownOverlay"));
    setAccessibleName(qshown(S::wipeDownAnnounce));
    // Every pointer event goes to the window, which drops it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(18);
    column->addStretch(1);
    ring_ = new HoldRing(controller, this);
    ring_->setObjectName(QStringLiteral("wipeDownRing"));
    column->addWidget(ring_, 0, Qt::AlignHCenter);
    hint_ = hintLine(S::wipeDownHint, TextStyle::title3, 153, this);
    hint_->setObjectName(QStringLiteral("wipeDownHint"));
    column->addWidget(hint_);
    limitHint_ = hintLine(S::wipeDownLimitHint, TextStyle::callout, 102, this);
    limitHint_->setObjectName(QStringLiteral("wipeDownLimitHint"));
    column->addWidget(limitHint_);
    column->addStretch(1);
    // The children speak through the overlay's one label.
    for (QWidget* child : {ring_, static_cast<QWidget*>(hint_), static_cast<QWidget*>(limitHint_)})
        child->setAccessibleName(QString());

    token_ = controller_.observe([this](WipeDownField field) {
        if (field == WipeDownField::holdProgress) follow();
    });
    auto* hintTimer = new QTimer(this);
    hintTimer->setSingleShot(true);
    hintTimer->setTimerType(Qt::PreciseTimer);
    connect(hintTimer, &QTimer::timeout, this, [this] {
        showHint_ = false;
        follow();
    });
    hintTimer->start(hintMilliseconds);
    follow();
}

WipeDownOverlay::~WipeDownOverlay() { controller_.removeObserver(token_); }

bool WipeDownOverlay::hintShown() const { return showHint_ || controller_.holdProgress() > 0; }
bool WipeDownOverlay::ringShown() const { return controller_.holdProgress() > 0; }

void WipeDownOverlay::follow() {
    ring_->setVisible(ringShown());
    hint_->setVisible(hintShown());
    limitHint_->setVisible(hintShown());
    ring_->update();
}

void WipeDownOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

WipeDownWindow::WipeDownWindow(WipeDownController& controller, QScreen* screen, int hintMilliseconds)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           // Above panels and docks without asking the window manager,
                           // as a screen saver is; ignored where there is no X server.
                           Qt::X11BypassWindowManagerHint),
      controller_(controller) {
    setObjectName(QStringLiteral("wipeDownWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setScreen(screen);
    setGeometry(screen->geometry());
    overlay_ = new WipeDownOverlay(controller, hintMilliseconds, this);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(overlay_);
}

bool WipeDownWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the key counts, not the modifiers held with it. A held key's
        // repeats come as presses (the hold is not restarted) and as releases,
        // which the platform marks only now and then: the controller tells a
        // repeat's release from the key let go by the times and the server.
        if (key->key() == Qt::Key_Escape) {
            const auto time = static_cast<unsigned long>(key->timestamp());
            if (event->type() == QEvent::KeyPress)
                controller_.escDown(time);
            else if (!key->isAutoRepeat())
                controller_.escUp(time, key->nativeScanCode());
        }
        event->accept();
        return true;
    }
    case QEvent::ShortcutOverride:
        // Claimed, so no shortcut of the application (Quit, Close…) fires.
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
        event->accept();
        return true;
    case QEvent::Close:
        // Only the controller takes the windows away.
        event->ignore();
        return true;
    default:
        return QWidget::event(event);
    }
}

} // namespace orvo
