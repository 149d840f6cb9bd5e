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

    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        int width = 10 + 16 + 6 + metrics.horizontalAdvance(text()) + 10;
        int height = 6 + std::max(16, metrics.height()) + 6;
        return {width, height};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF whole(rect());
        if (isChecked()) {
            QPainterPath capsule;
            capsule.addRoundedRect(whole, whole.height() / 2, whole.height() / 2);
            painter.fillPath(capsule, SystemColor::quaternaryFill());
        }
        qreal tileTop = (whole.height() - 16) / 2;
        painter.drawPixmap(QPointF(10 - tileRoom_.left(), tileTop - tileRoom_.top()), tile_);
        painter.setPen(isChecked() ? palette().color(QPalette::WindowText) : SystemColor::secondaryLabel());
        painter.setFont(font());
        painter.drawText(QRectF(10 + 16 + 6, 0, whole.width() - 32, whole.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }

private:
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
    fade_->setGeometry(viewport()->geometry());
    fade_->raise();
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
