#include "OrvoCleanApp/Shell/SubTabBar.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace orvo {

namespace {

// One tab: its tile and title on a capsule that is filled when selected.
class Pill final : public QAbstractButton {
public:
    Pill(const NavPillar::Tab& tab, bool selected, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
        setObjectName(QString::fromStdString("subtab." + tab.id));
        setText(qshown(tab.title));
        setAccessibleName(text());
        setCheckable(true);
        setChecked(selected); // the selected trait for assistive technology
        setCursor(Qt::PointingHandCursor);
        setFont(textFont(TextStyle::callout, selected ? QFont::DemiBold : QFont::Normal));
        tile_ = IconTile::pixmap(ToolRegistry::styleOf(tab.id), 16, 2.0);
        tileRoom_ = IconTile::shadowMargins(16);
    }

    QSize sizeHint() const override { return sizeFor(compact_); }

    // The pill with its tile, or without it and closer padding when the row
    // would not fit the bar otherwise; the height is the same either way.
    QSize sizeFor(bool compact) const {
        QFontMetrics metrics(font());
        int width = compact ? padding(true) + metrics.horizontalAdvance(text()) + padding(true)
                            : padding(false) + 16 + 6 + metrics.horizontalAdvance(text()) + padding(false);
        int height = 6 + std::max(16, metrics.height()) + 6;
        return {width, height};
    }
    void setCompact(bool compact) {
        if (compact_ == compact) return;
        compact_ = compact;
        updateGeometry();
        update();
    }
    bool isCompact() const { return compact_; }

protected:
    // Which tab is selected is the bar's to say, not the click's: a click on
    // the selected tab (to go back to its first screen) must not clear it.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF whole(rect());
        if (isChecked()) {
            QPainterPath capsule;
            capsule.addRoundedRect(whole, whole.height() / 2, whole.height() / 2);
            painter.fillPath(capsule, SystemColor::quaternaryFill());
        }
        qreal textLeft = padding(true);
        if (!compact_) {
            qreal tileTop = (whole.height() - 16) / 2;
            painter.drawPixmap(QPointF(padding(false) - tileRoom_.left(), tileTop - tileRoom_.top()), tile_);
            textLeft = padding(false) + 16 + 6;
        }
        painter.setPen(isChecked() ? palette().color(QPalette::WindowText) : SystemColor::secondaryLabel());
        painter.setFont(font());
        painter.drawText(QRectF(textLeft, 0, whole.width() - textLeft, whole.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }

private:
    static int padding(bool compact) { return compact ? 8 : 10; }

    bool compact_ = false;
    NavPillar::Tab tab_;
    QPixmap tile_;
    QMarginsF tileRoom_;
};

// Soft edges over the row where more tabs lie beyond the visible part, since
// the row scrolls without indicators.
class EdgeFade final : public QWidget {
public:
    explicit EdgeFade(QScrollArea* area) : QWidget(area), area_(area) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QScrollBar* bar = area_->horizontalScrollBar();
        QColor solid = SystemColor::windowBackground();
        QColor clear = solid;
        clear.setAlpha(0);
        QPainter painter(this);
        const int width = 36;
        if (bar->value() < bar->maximum()) {
            QLinearGradient fade(this->width() - width, 0, this->width(), 0);
            fade.setColorAt(0, clear);
            fade.setColorAt(1, solid);
            painter.fillRect(QRect(this->width() - width, 0, width, height()), fade);
        }
        if (bar->value() > bar->minimum()) {
            QLinearGradient fade(0, 0, width, 0);
            fade.setColorAt(0, solid);
            fade.setColorAt(1, clear);
            painter.fillRect(QRect(0, 0, width, height()), fade);
        }
    }

private:
    QScrollArea* area_;
};

} // namespace

SubTabBar::SubTabBar(std::vector<NavPillar::Tab> tabs, std::string selected, Select select, QWidget* parent)
    : QScrollArea(parent), tabs_(std::move(tabs)), selected_(std::move(selected)), select_(std::move(select)) {
    setObjectName(QStringLiteral("subTabBar"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(6);
    for (const auto& tab : tabs_) {
        auto* pill = new Pill(tab, tab.id == selected_, strip);
        connect(pill, &QAbstractButton::clicked, this, [this, id = tab.id] {
            if (select_) select_(id);
        });
        row->addWidget(pill);
        pills_.push_back(pill);
    }
    row->addStretch(1);
    setWidget(strip);
    viewport()->setAutoFillBackground(false);
    setFixedHeight(strip->sizeHint().height());

    fade_ = new EdgeFade(this);
    auto refresh = [this] {
        fade_->setGeometry(viewport()->geometry());
        fade_->raise();
        fade_->update();
    };
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, fade_, refresh);
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, fade_, refresh);
}

void SubTabBar::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitPills();
    fade_->setGeometry(viewport()->geometry());
    fade_->raise();
}

void SubTabBar::fitPills() {
    // A pillar with many tabs (Storage) at a narrow window: pills without their
    // tiles, so every tab stays in sight rather than cut off at the edge.
    const QMargins margins = widget()->layout()->contentsMargins();
    int full = margins.left() + margins.right() + widget()->layout()->spacing() * std::max(0, int(pills_.size()) - 1);
    for (QAbstractButton* pill : pills_) full += static_cast<Pill*>(pill)->sizeFor(false).width();
    const bool compact = full > viewport()->width();
    for (QAbstractButton* pill : pills_) static_cast<Pill*>(pill)->setCompact(compact);
    widget()->layout()->activate();
    // The selected tab is always in sight, also when the row still scrolls.
    if (QAbstractButton* shown = pill(selected_)) ensureWidgetVisible(shown, 16, 0);
}

void SubTabBar::wheelEvent(QWheelEvent* event) {
    // The row scrolls sideways only, so an ordinary wheel turn moves it.
    QScrollBar* bar = horizontalScrollBar();
    const QPoint turn = event->angleDelta();
    const int delta = std::abs(turn.x()) > std::abs(turn.y()) ? turn.x() : turn.y();
    if (bar->maximum() == 0 || delta == 0) {
        event->ignore();
        return;
    }
    bar->setValue(bar->value() - delta / 2);
    event->accept();
}

bool SubTabBar::isCompact() const {
    return !pills_.empty() && static_cast<Pill*>(pills_.front())->isCompact();
}

QAbstractButton* SubTabBar::pill(const std::string& id) const {
    return findChild<QAbstractButton*>(QString::fromStdString("subtab." + id));
}

void SubTabBar::paintEvent(QPaintEvent* event) {
    // The bar's material: a light, slightly translucent sheet over the window.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(255, 255, 255, 120));
    QScrollArea::paintEvent(event);
}

} // namespace orvo
