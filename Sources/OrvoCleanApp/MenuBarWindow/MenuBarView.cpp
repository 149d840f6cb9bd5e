/*
 * Builds the contents of the menu-bar popup: a status header, alert rows, a 3×2 grid of gauge
 * cards, a next-step card, a free-memory note and a button row that MenuBarExtra lifts out into
 * its window. MenuBarModel reports changes per field through an observer that redraws only the
 * affected parts, and AppStateObject changes redraw the next-step card. Showing the view marks the
 * menu open, refreshes the model and helper, and starts a background pick of the next suggestion;
 * a pick's result is accepted only if no newer pick has started. Cards keep what they last drew
 * and rebuild widgets only when the new content differs.
 */
#include "OrvoCleanApp/MenuBarWindow/MenuBarView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/MenuBarGlyph.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/WipeDown.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace orvo {

namespace {

// The least height of every card, shared by the gauge cards and the external disks card, so each
// grid row lines up.
constexpr int cardHeight = 128;

// Takes the registry's style for the id and replaces its symbol only when a non-empty one is
// given.
ToolStyle styleWithSymbol(std::string_view id, std::string_view symbol) {
    ToolStyle style = ToolRegistry::styleOf(id);
    if (!symbol.empty()) style.symbol = std::string(symbol);
    return style;
}

// Spreads the style's colours evenly from the top-left corner to the bottom-right one. Three
// colours get stops at 0, 0.5 and 1; a single colour sits at 0.
QLinearGradient diagonal(const QRectF& rect, const ToolStyle& style) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    const auto& colours = style.colors;
    for (size_t i = 0; i < colours.size(); ++i)
        gradient.setColorAt(colours.size() == 1 ? 0 : static_cast<double>(i) / static_cast<double>(colours.size() - 1),
                            colours[i]);
    return gradient;
}

QLabel* plainLabel(const QString& text, QFont font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so names and figures are never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QString named(std::string_view prefix, const std::string& id) {
    // Builds object names such as "card.disk" or "alert.<id>" from a prefix and an id.
    return qtext(prefix) + QString::fromStdString(id);
}

// A button of the bottom row that shows only its symbol; its tooltip and
// accessible name say what it does.
QPushButton* symbolButton(const char* name, const char* symbol, std::string_view says, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    // The icon comes from Symbols at 16 px in the secondary label colour.
    button->setIcon(Symbols::icon(symbol, 16, SystemColor::secondaryLabel()));
    button->setToolTip(qshown(says));
    button->setAccessibleName(qshown(says));
    glassButton(*button, false);
    return button;
}

} // namespace

// A title filled with a style's gradient, from its top-leading to its bottom-trailing corner.
class GradientTitle : public QWidget {
public:
    explicit GradientTitle(QWidget* parent) : QWidget(parent) {
        QFont font = textFont(TextStyle::title, QFont::Bold);
        font.setPixelSize(22);
        setFont(font);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // updateGeometry is needed because sizeHint depends on the text; the style id is also exposed
    // as a property.
    void set(const QString& text, const std::string& styleID) {
        text_ = text;
        styleID_ = styleID;
        setProperty("styleID", QString::fromStdString(styleID));
        setAccessibleName(text);
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }
    // The text's advance plus two pixels, by the font's height. The same size serves as the
    // minimum, so the title is never squeezed.
    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_) + 2, metrics.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QFontMetrics metrics(font());
        QPainterPath path;
        // The text is turned into a path placed at the font's ascent, so the gradient can span the
        // text's own bounds rather than the whole widget.
        path.addText(0, metrics.ascent(), font(), text_);
        painter.fillPath(path, diagonal(path.boundingRect(), ToolRegistry::styleOf(styleID_)));
    }

private:
    QString text_;
    // The gradient used until set is first called.
    std::string styleID_ = "checkup";
};

// A thin bar filled to a value in a style's gradient.
class GradientBar : public QWidget {
public:
    explicit GradientBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
    void set(double value, ToolStyle style) {
        // Out-of-range values are clamped to [0, 1].
        value_ = std::clamp(value, 0.0, 1.0);
        style_ = std::move(style);
        setProperty("value", value_);
        update();
    }
    double value() const { return value_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel, so the antialiased round ends sit on whole pixels.
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColor::quaternaryFill());
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        if (value_ <= 0) return;
        QRectF filled = track;
        // The fill is never narrower than it is tall, so any positive value shows a full round
        // cap. On a 199×5 track, 0.01 gives 1.99, which is widened to 5.
        filled.setWidth(std::max(track.height(), track.width() * value_));
        painter.setBrush(diagonal(track, style_));
        painter.drawRoundedRect(filled, track.height() / 2, track.height() / 2);
    }

private:
    double value_ = 0;
    ToolStyle style_;
};

// One gauge card: tile and title, the figure, an optional bar, detail and button.
class MenuBarCard : public GlassPanel {
public:
    MenuBarCard(const std::string& id, std::function<void()> action, QWidget* parent)
        : GlassPanel(16, parent), id_(id) {
        setObjectName(named("card.", id));
        // At least a card's height; taller where its detail needs more lines.
        setMinimumHeight(cardHeight);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        // Empty until the first set creates the tile.
        tileHolder_ = new QHBoxLayout;
        tileHolder_->setContentsMargins(0, 0, 0, 0);
        top->addLayout(tileHolder_);
        title_ = plainLabel({}, textFont(TextStyle::headline, QFont::DemiBold), this);
        title_->setObjectName(named("cardTitle.", id));
        top->addWidget(title_);
        top->addStretch(1);
        column->addLayout(top);
        QFont figure = monospacedDigits(textFont(TextStyle::headline, QFont::DemiBold));
        text_ = plainLabel({}, figure, this);
        text_->setObjectName(named("cardText.", id));
        column->addWidget(text_);
        bar_ = new GradientBar(this);
        bar_->setObjectName(named("cardBar.", id));
        column->addWidget(bar_);
        // Wrapped, so a reason (why the network test couldn't run) reads whole.
        detail_ = secondaryLabel({}, true, this);
        detail_->setObjectName(named("cardDetail.", id));
        detail_->setFont(textFont(TextStyle::caption));
        detail_->setTextInteractionFlags(Qt::NoTextInteraction);
        column->addWidget(detail_);
        column->addStretch(1);
        button_ = new QPushButton(this);
        button_->setObjectName(named("cardAction.", id));
        button_->setFlat(true);
        button_->setCursor(Qt::PointingHandCursor);
        button_->setFont(textFont(TextStyle::callout, QFont::DemiBold));
        // The card's action runs on each click of its button.
        QObject::connect(button_, &QPushButton::clicked, this, std::move(action));
        column->addWidget(button_, 0, Qt::AlignLeft);
    }

    void set(const CardContent& content) {
        // Returns early only once a tile exists, so the first call always builds.
        if (content == content_ && tile_) return;
        // The tile is rebuilt only on the first call or when the style or symbol changes; other
        // content updates the labels in place.
        const bool restyle = !tile_ || content.style != content_.style || content.symbol != content_.symbol;
        content_ = content;
        const ToolStyle style = styleWithSymbol(content.style, content.symbol);
        if (restyle) {
            delete tile_;
            tile_ = new IconTile(style, 26, this);
            tile_->setObjectName(named("cardTile.", id_));
            tile_->setProperty("symbol", QString::fromStdString(content.symbol));
            tileHolder_->addWidget(tile_);
        }
        title_->setText(qshown(content.title));
        const QString figure = qshown(content.text);
        text_->setToolTip(figure);
        // The full figure stays in the tooltip when the shown text is shrunk or cut by fitted.
        text_->setText(fitted(figure));
        // The bar, detail and button each show only when the content carries their value.
        bar_->setVisible(content.value.has_value());
        if (content.value) bar_->set(*content.value, style);
        detail_->setVisible(content.detail.has_value());
        if (content.detail) {
            const QString detail = qshown(*content.detail);
            detail_->setToolTip(detail);
            detail_->setText(detail);
        }
        // The grid gives a row no more than its cards' least heights, so a card
        // whose detail wraps onto more lines asks for them here.
        if (layout()->hasHeightForWidth())
            setMinimumHeight(std::max(cardHeight, layout()->totalHeightForWidth(width())));
        button_->setVisible(content.action.has_value());
        if (content.action) {
            button_->setText(qshown(*content.action));
            QPalette palette = button_->palette();
            palette.setColor(QPalette::ButtonText, style.colors.front());
            button_->setPalette(palette);
            // The stylesheet sets the button's colour to the style's first colour, in addition to
            // the palette above.
            button_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                                       .arg(style.colors.front().name()));
        }
        // Read out as "title, figure".
        setAccessibleName(title_->text() + QStringLiteral(", ") + figure);
    }

protected:
    // Clearing content_ defeats set's early return, so the figure is refitted and the minimum
    // height recomputed for the new width. The tile is rebuilt whenever its style or symbol
    // differs from the cleared value. This runs only once a tile exists.
    void resizeEvent(QResizeEvent* event) override {
        GlassPanel::resizeEvent(event);
        if (tile_) {
            CardContent again = content_;
            content_ = {};
            set(again);
        }
    }

private:
    // The card's width less 28, but never below 40.
    int innerWidth() const { return std::max(40, width() - 28); }
    // One line, shrinking to three quarters of its size before it is cut.
    QString fitted(const QString& figure) {
        QFont font = monospacedDigits(textFont(TextStyle::headline, QFont::DemiBold));
        // Falls back to 15 px when the font carries no pixel size.
        const int full = font.pixelSize() > 0 ? font.pixelSize() : 15;
        // Steps down one pixel at a time, from full to three quarters of full. From 15 that is 15
        // down to 11; if even 11 is too wide, the loop ends at 11 and the text is elided.
        for (int size = full; size >= full * 3 / 4; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).horizontalAdvance(figure) <= innerWidth()) break;
        }
        text_->setFont(font);
        return QFontMetrics(font).elidedText(figure, Qt::ElideRight, innerWidth());
    }

    std::string id_;
    CardContent content_;
    QHBoxLayout* tileHolder_;
    IconTile* tile_ = nullptr;
    QLabel* title_;
    QLabel* text_;
    GradientBar* bar_;
    QLabel* detail_;
    QPushButton* button_;
};

// The external disks: up to three, each with its free space and, when it can
// be ejected, an eject button.
class ExternalDisksCard : public GlassPanel {
public:
    // At most this many volumes are listed.
    static constexpr size_t shown = 3;

    ExternalDisksCard(std::function<void(const URL&)> eject, QWidget* parent)
        : GlassPanel(16, parent), eject_(std::move(eject)) {
        setObjectName(QStringLiteral("card.external"));
        setMinimumHeight(cardHeight); // as tall as the Wi-Fi card beside it
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(new IconTile(styleWithSymbol("snapshots", "externaldrive.fill"), 26, this));
        top->addWidget(plainLabel(qshown(S::cardExternal), textFont(TextStyle::headline, QFont::DemiBold), this));
        top->addStretch(1);
        column->addLayout(top);
        rows_ = new QVBoxLayout;
        rows_->setSpacing(2);
        column->addLayout(rows_);
        column->addStretch(1);
    }

    void set(const std::vector<SystemFacts::Volume>& volumes) {
        // Takes only the first three volumes; their order comes from the caller.
        std::vector<SystemFacts::Volume> listed(volumes.begin(), volumes.begin() + std::min(volumes.size(), shown));
        // Unchanged volumes after the first draw leave the rows alone.
        if (listed == listed_ && drawn_) return;
        listed_ = listed;
        drawn_ = true;
        while (auto* item = rows_->takeAt(0)) {
            if (auto* widget = item->widget()) {
                // Hidden at once, because deleteLater removes the widget only after control
                // returns to the event loop.
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // With no external volume, one secondary label takes the place of the rows.
        if (listed_.empty()) {
            QLabel* none = secondaryLabel(qshown(S::noExternal), false, this);
            none->setObjectName(QStringLiteral("noExternal"));
            none->setFont(textFont(TextStyle::callout));
            rows_->addWidget(none);
            return;
        }
        for (const auto& volume : listed_) {
            auto* row = new QWidget(this);
            row->setObjectName(named("external.", volume.id()));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = plainLabel(QString::fromStdString(volume.name), textFont(TextStyle::body), row);
            name->setObjectName(QStringLiteral("volumeName"));
            name->setMinimumWidth(20);
            // Ignored horizontally, so a long volume name shrinks (down to 20 px) rather than
            // widening the card.
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(name, 1);
            QLabel* free = secondaryLabel(qshown(S::cardFree(platform::formatByteCount(volume.available))), false, row);
            free->setObjectName(QStringLiteral("volumeFree"));
            free->setFont(textFont(TextStyle::caption));
            line->addWidget(free);
            // Only ejectable volumes get an eject button.
            if (volume.isEjectable) {
                auto* eject = new QToolButton(row);
                eject->setObjectName(named("eject.", volume.id()));
                eject->setAutoRaise(true);
                eject->setIcon(Symbols::icon("eject.fill", 14, SystemColor::secondaryLabel()));
                eject->setToolTip(qshown(S::eject));
                eject->setAccessibleName(qshown(S::eject));
                // The URL is captured by value, so the button still ejects the right volume when
                // the rows are rebuilt.
                QObject::connect(eject, &QToolButton::clicked, this, [this, url = volume.url] { eject_(url); });
                line->addWidget(eject);
            }
            rows_->addWidget(row);
        }
    }

private:
    std::function<void(const URL&)> eject_;
    QVBoxLayout* rows_;
    std::vector<SystemFacts::Volume> listed_;
    bool drawn_ = false;
};

// ---- Services

MenuBarViewServices MenuBarViewServices::live(const std::filesystem::path& home) {
    // Fills only the system monitor opener (when the desktop has one), the status-facts reader and
    // the host name; the other services keep their defaults, and the view checks each opener
    // before calling it.
    MenuBarViewServices services;
    // The desktop's own system monitor, found as every screen finds it.
    const DesktopPlaces places = DesktopPlaces::live();
    if (auto monitor = places.placeOf(SystemPane::activityMonitor))
        services.openSystemMonitor = [open = places.open, place = *monitor] { open(place); };
    // Reads the facts of the root volume with the given home; the home path is captured by value.
    services.statusFacts = [home] { return StatusFacts::read("/", home, false); };
    services.hostName = QSysInfo::machineHostName().toStdString();
    return services;
}

// ---- The view

MenuBarView::MenuBarView(AppStateObject& state, std::shared_ptr<MenuBarModel> model,
                         std::shared_ptr<HelperClient> helper, MenuBarViewServices services, QWidget* parent)
    : QWidget(parent), state_(state), model_(std::move(model)), helper_(std::move(helper)),
      services_(std::move(services)), work_(services_.main) {
    setObjectName(QStringLiteral("menuBarView"));
    // Fixed at MenuBarView::width, which MenuBarExtra also uses as the window's width.
    setFixedWidth(width);
    column_ = new QVBoxLayout(this);
    // Compact enough that the whole window, two alert rows included, fits a
    // laptop's 768-px screen under its panel.
    column_->setContentsMargins(16, 12, 16, 12);
    column_->setSpacing(8);
    column_->addWidget(buildHeader());
    column_->addWidget(buildAlerts());
    column_->addLayout(buildCards());
    column_->addWidget(buildNextStep());
    column_->addWidget(buildNote());
    // A child of the view here; MenuBarExtra then moves it into its own window layout, below the
    // scroll area.
    buttons_ = new QWidget(this);
    buttons_->setObjectName(QStringLiteral("menuBarButtons"));
    buttons_->setLayout(buildButtons());
    column_->addWidget(buttons_);
    // follow subscribes before the first redraws, so no change is missed between the two.
    follow();
    redrawHeader();
    redrawAlerts();
    redrawCards();
    redrawNext();
}

QWidget* MenuBarView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("statusHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 2);
    headerRow->setSpacing(14);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(3);
    title_ = new GradientTitle(header);
    title_->setObjectName(QStringLiteral("statusTitle"));
    headerTexts->addWidget(title_);
    reasons_ = secondaryLabel({}, true, header);
    reasons_->setObjectName(QStringLiteral("statusReasons"));
    reasons_->setFont(textFont(TextStyle::callout));
    // At most two lines of reasons, plus two pixels.
    reasons_->setMaximumHeight(QFontMetrics(reasons_->font()).lineSpacing() * 2 + 2);
    headerTexts->addWidget(reasons_);
    host_ = plainLabel(QString::fromStdString(services_.hostName), textFont(TextStyle::caption), header);
    host_->setObjectName(QStringLiteral("hostName"));
    QPalette tertiary = host_->palette();
    QColor faint = SystemColor::secondaryLabel();
    // The host name is drawn at 70% of the secondary label's alpha.
    faint.setAlphaF(faint.alphaF() * 0.7);
    tertiary.setColor(QPalette::WindowText, faint);
    host_->setPalette(tertiary);
    headerTexts->addWidget(host_);
    headerRow->addLayout(headerTexts, 1);
    auto* icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("appIcon"));
    // Drawn at the widget's device pixel ratio, so the app icon stays sharp on high-density
    // screens.
    icon->setPixmap(IconTile::pixmap(ToolStyle{{Brand::cyan(), Brand::blue(), Brand::violet()}, "sparkles"}, 50,
                                     devicePixelRatioF()));
    icon->setFixedSize(58, 58);
    icon->setAlignment(Qt::AlignCenter);
    // The icon gets an empty accessible name.
    icon->setAccessibleName({});
    headerRow->addWidget(icon, 0, Qt::AlignVCenter);
    return header;
}

// Empty here: redrawAlerts fills it.
QWidget* MenuBarView::buildAlerts() {
    alerts_ = new QWidget(this);
    alerts_->setObjectName(QStringLiteral("alerts"));
    alertRows_ = new QVBoxLayout(alerts_);
    alertRows_->setContentsMargins(0, 0, 0, 0);
    alertRows_->setSpacing(6);
    return alerts_;
}

QGridLayout* MenuBarView::buildCards() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    // Click actions: the disk card opens the largeOld screen, memory frees memory, battery does
    // nothing, processor opens the system monitor if there is one, Wi-Fi runs the network test,
    // and the external card ejects a volume.
    disk_ = new MenuBarCard("disk", [this] { showScreen("largeOld"); }, this);
    memory_ = new MenuBarCard("memory", [this] { freeMemory(); }, this);
    battery_ = new MenuBarCard("battery", [] {}, this);
    processor_ = new MenuBarCard("processor", [this] {
        if (services_.openSystemMonitor) services_.openSystemMonitor();
    }, this);
    wifi_ = new MenuBarCard("wifi", [this] { model_->runNetworkQuality(); }, this);
    external_ = new ExternalDisksCard([this](const URL& url) { model_->ejectVolume(url); }, this);
    grid->addWidget(disk_, 0, 0);
    grid->addWidget(memory_, 0, 1);
    grid->addWidget(battery_, 1, 0);
    grid->addWidget(processor_, 1, 1);
    grid->addWidget(wifi_, 2, 0);
    grid->addWidget(external_, 2, 1);
    // Equal stretch, so the two columns share the width evenly.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

QWidget* MenuBarView::buildNextStep() {
    auto* nextCard = new GlassPanel(16, this);
    nextCard->setObjectName(QStringLiteral("nextCard"));
    auto* nextRow = new QHBoxLayout(nextCard);
    nextRow->setContentsMargins(12, 12, 12, 12);
    nextRow->setSpacing(12);
    nextRow->addWidget(new IconTile(ToolRegistry::styleOf("checkup"), 38, nextCard), 0, Qt::AlignVCenter);
    auto* nextTexts = new QVBoxLayout;
    nextTexts->setSpacing(4);
    nextTexts->addWidget(plainLabel(qshown(S::nextStep), textFont(TextStyle::headline, QFont::DemiBold), nextCard));
    nextText_ = secondaryLabel({}, true, nextCard);
    nextText_->setObjectName(QStringLiteral("nextText"));
    nextText_->setFont(textFont(TextStyle::callout));
    nextTexts->addWidget(nextText_);
    nextRow->addLayout(nextTexts, 1);
    nextRow->addSpacing(6);
    nextButton_ = new QPushButton(nextCard);
    nextButton_->setObjectName(QStringLiteral("nextButton"));
    glassButton(*nextButton_, true);
    // The button's action is decided by nextAction at click time, not when the card was drawn.
    connect(nextButton_, &QPushButton::clicked, this, [this] { nextAction(); });
    nextRow->addWidget(nextButton_, 0, Qt::AlignVCenter);
    return nextCard;
}

// The note of the last free-memory run; hidden until there is one.
QWidget* MenuBarView::buildNote() {
    noteLabel_ = secondaryLabel({}, true, this);
    noteLabel_->setObjectName(QStringLiteral("freeMemoryNote"));
    noteLabel_->setFont(textFont(TextStyle::caption));
    noteLabel_->hide();
    return noteLabel_;
}

// Wipe-down at the left, Open in the middle, settings at the right.
QHBoxLayout* MenuBarView::buildButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto* wipe = symbolButton("wipeDownButton", "sparkles.tv", S::wipeDownTool, this);
    connect(wipe, &QPushButton::clicked, this, [this] {
        // Each button calls its service only when one was supplied.
        if (services_.startWipeDown) services_.startWipeDown();
    });
    buttons->addWidget(wipe);
    buttons->addStretch(1);
    auto* open = new QPushButton(qshown(S::openApp), this);
    open->setObjectName(QStringLiteral("openAppButton"));
    glassButton(*open, false);
    connect(open, &QPushButton::clicked, this, [this] {
        if (services_.openMain) services_.openMain();
    });
    buttons->addWidget(open);
    buttons->addStretch(1);
    auto* settings = symbolButton("settingsButton", "gearshape", S::settingsButton, this);
    connect(settings, &QPushButton::clicked, this, [this] {
        if (services_.openSettings) services_.openSettings();
    });
    buttons->addWidget(settings);
    return buttons;
}

void MenuBarView::follow() {
    // The model tells per field; the figures it changes are redrawn in place.
    modelToken_ = model_->observe([guard = QPointer<MenuBarView>(this)](MenuBarModel::Field field) {
        if (!guard) return;
        using F = MenuBarModel::Field;
        if (field == F::alerts) guard->redrawAlerts();
        if (field == F::facts) guard->redrawHeader();
        // A facts change redraws both the header and the cards; the Wi-Fi and network-test fields
        // redraw only the cards.
        if (field == F::facts || field == F::wifiRate || field == F::networkQuality || field == F::networkQualityRunning)
            guard->redrawCards();
    });
    connect(&state_, &AppStateObject::changed, this, [this](AppState::Field field) {
        // The next step depends on the last check-up and the tool list, so only those fields
        // redraw it.
        if (field == AppState::Field::lastCheckup || field == AppState::Field::tools) redrawNext();
    });
}

MenuBarView::~MenuBarView() {
    model_->removeObserver(modelToken_);
}

void MenuBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appeared();
}

void MenuBarView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    disappeared();
}

void MenuBarView::appeared() {
    // Each showing marks the menu open, refreshes the model and helper, and starts a fresh pick of
    // the next suggestion.
    model_->setMenuOpen(true);
    model_->refresh();
    helper_->refresh();
    pickNext();
}

void MenuBarView::disappeared() {
    model_->setMenuOpen(false);
    // Opened from the application's menu with the icon hidden: nothing samples once it closes.
    if (!state_.state().get(Settings::menuBarShown)) model_->stop();
}

void MenuBarView::showScreen(const std::string& id) {
    // The screen is selected before the main window opens, so that window opens on it.
    state_.state().setSelectedScreen(id);
    if (services_.openMain) services_.openMain();
}

void MenuBarView::paintEvent(QPaintEvent*) {
    // When the window paints the wash behind the view, painting it here as well would lay it on
    // twice.
    if (washBehind_) return;
    QPainter painter(this);
    paintWash(painter, rect());
}

void MenuBarView::paintWash(QPainter& painter, const QRect& rect) const {
    const ToolStyle style = ToolStyle::of(washStyle_);
    // With reduced transparency, only one plain pass is painted.
    const bool reduce = DisplaySettings::current().reduceTransparency;
    Wash::paint(painter, rect, style, reduce);
    // The wash a little stronger than a screen's, so the small window reads as tinted.
    if (!reduce) {
        painter.setOpacity(0.6);
        Wash::paint(painter, rect, style, false);
    }
}

// ---- Header and alerts

void MenuBarView::redrawHeader() {
    // The status level picks both the title text and the gradient of the title.
    const auto summary = StatusSummary::evaluate(model_->facts(), model_->settings());
    using Level = StatusSummary::Level;
    switch (summary.level) {
    case Level::good: title_->set(qshown(S::statusGood), "checkup"); break;
    case Level::fair: title_->set(qshown(S::statusFair), "largeOld"); break;
    case Level::attention: title_->set(qshown(S::statusAttention), "junk"); break;
    }
    reasons_->setText(qshown(S::statusReasons(summary.reasons)));
    // The attention level uses the "junk" wash; every other level uses "overview".
    const std::string wash = summary.level == Level::attention ? "junk" : "overview";
    if (wash != washStyle_) {
        washStyle_ = wash;
        update();
        // The window is repainted too, because with washBehind_ it is the window that draws the
        // wash.
        if (washBehind_) window()->update();
    }
    setProperty("washStyle", QString::fromStdString(washStyle_));
}

void MenuBarView::redrawAlerts() {
    // Every alert row is rebuilt on each call; the old rows are hidden at once and deleted later.
    while (auto* item = alertRows_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const auto& alert : model_->alerts()) {
        const std::string id = alert.id();
        auto* row = new GlassPanel(12, alerts_);
        row->setObjectName(named("alert.", id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 7, 10, 7);
        auto* symbol = new QLabel(row);
        symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::orange(), devicePixelRatioF()));
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto* text = plainLabel(qshown(model_->alertBody(alert)), textFont(TextStyle::callout), row);
        text->setObjectName(named("alertText.", id));
        text->setWordWrap(true);
        line->addWidget(text, 1);
        // The system monitor button is offered only for an app that is not responding, and only
        // where an opener exists.
        if (alert.kind == AlertKind::appNotResponding && services_.openSystemMonitor) {
            auto* monitor = new QPushButton(qshown(S::openActivityMonitor), row);
            monitor->setObjectName(named("alertMonitor.", id));
            glassButton(*monitor, false);
            connect(monitor, &QPushButton::clicked, this, [this] { services_.openSystemMonitor(); });
            line->addWidget(monitor, 0, Qt::AlignTop);
        }
        auto* snooze = new QToolButton(row);
        snooze->setObjectName(named("snooze.", id));
        snooze->setText(qshown(S::snooze_));
        snooze->setPopupMode(QToolButton::InstantPopup);
        snooze->setFont(textFont(TextStyle::callout));
        auto* menu = new QMenu(snooze);
        menu->setObjectName(named("snoozeMenu.", id));
        // Five snooze periods, each an action named after its raw value.
        for (auto period : {Snooze::today, Snooze::oneDay, Snooze::threeDays, Snooze::week, Snooze::always}) {
            QAction* choice = menu->addAction(qshown(S::snooze(period)));
            choice->setObjectName(named("snooze.", std::string(rawValue(period))));
            // Deferred: choosing removes the row, and with it this menu.
            connect(choice, &QAction::triggered, this, [this, alert, period] {
                QMetaObject::invokeMethod(this, [this, alert, period] { model_->snooze(alert, period); },
                                          Qt::QueuedConnection);
            });
        }
        snooze->setMenu(menu);
        snooze->setMinimumWidth(snooze->sizeHint().width() + 12);
        line->addWidget(snooze, 0, Qt::AlignTop);
        alertRows_->addWidget(row);
    }
    // The container is hidden when there are no alerts, so it takes no space or spacing.
    alerts_->setVisible(!model_->alerts().empty());
}

// ---- Cards

void MenuBarView::redrawCards() {
    // Cards skip unchanged content in set, so calling this for every facts change stays cheap.
    const auto& facts = model_->facts();
    disk_->set(MenuBarCards::disk(facts));
    memory_->set(MenuBarCards::memory(facts));
    battery_->set(MenuBarCards::battery(facts));
    processor_->set(MenuBarCards::processor(facts, static_cast<bool>(services_.openSystemMonitor)));
    wifi_->set(MenuBarCards::wifi(facts, model_->wifiRate(), model_->networkQuality(), model_->networkQualityRunning(),
                                  model_->networkTestAvailable()));
    // Only volumes marked external go to the external disks card, which shows at most three of
    // them.
    std::vector<SystemFacts::Volume> external;
    std::copy_if(facts.volumes.begin(), facts.volumes.end(), std::back_inserter(external),
                 [](const SystemFacts::Volume& volume) { return volume.isExternal; });
    external_->set(external);
}

void MenuBarView::freeMemory() {
    // Without the helper on, the view opens the maintenance screen instead of purging memory.
    if (helper_->state().kind != HelperClient::State::Kind::on) {
        showScreen("maintenance");
        return;
    }
    helper_->maintenance(MaintenanceTask::purgeMemory,
                         [guard = QPointer<MenuBarView>(this)](const HelperClient::Answer<std::vector<CommandResult>>& answer) {
                             if (!guard) return;
                             // A call that failed says why, rather than leaving the window silent.
                             guard->note_ = answer.ok() ? MenuBarCards::freeMemoryNote(answer.value())
                                                        : answer.errorDescription();
                             guard->redrawNote();
                             guard->model_->refresh();
                         });
}

void MenuBarView::redrawNote() {
    // Hidden while there is no note, and emptied with it.
    noteLabel_->setVisible(note_.has_value());
    noteLabel_->setText(note_ ? qshown(*note_) : QString());
}

// ---- Next step

std::vector<MenuBarCards::ToolName> MenuBarView::toolNames() const {
    std::vector<MenuBarCards::ToolName> names;
    for (const auto& tool : state_.state().tools())
        names.push_back({tool.id, tool.title, tool.session ? tool.session->scanner()->name() : tool.title});
    return names;
}

void MenuBarView::pickNext() {
    // Each pick takes a new generation number, and only the newest pick's result is kept. For
    // example, if picks 1 and 2 start and pick 1's result arrives after pick 2 started,
    // pickGeneration_ is 2 and that result is dropped.
    const uint64_t generation = ++pickGeneration_;
    picking_ = true;
    std::vector<std::string> names;
    for (const auto& tool : toolNames()) names.push_back(tool.name);
    const auto& state = state_.state();
    // An earlier pick still reading is of no more use; it is not waited for.
    picker_.request_stop();
    // The work lambda captures the reader, the log, the hidden setting, the time, the calendar and
    // the names by value, so it does not read state_ while it runs.
    picker_ = work_.run<std::optional<Suggestion>>(this, [read = services_.statusFacts, log = state.log(), hidden = state.get(Settings::overviewHidden),
                    now = services_.clock(), calendar = services_.calendar, names = std::move(names)] {
        // With no reader, empty facts are used.
        const StatusFacts facts = read ? read() : StatusFacts{};
        OverviewStats stats;
        try {
            stats = OverviewStats::read(*log, now, log->retention(), calendar);
        } catch (const std::exception&) {
            // An unreadable log counts as empty: every tool counts as never run.
            stats = OverviewStats::make({}, now, log->retention(), calendar);
        }
        // Only the first suggestion is kept.
        auto suggestions = Suggestion::evaluate(facts, stats, names, hidden, now);
        std::optional<Suggestion> first;
        if (!suggestions.empty()) first = std::move(suggestions.front());
        return first;
    }, [this, generation](std::optional<Suggestion> first) {
        if (pickGeneration_ != generation) return;
        next_ = std::move(first);
        picking_ = false;
        // picking_ clears only for the accepted result, then the card is redrawn.
        redrawNext();
    });
}

void MenuBarView::redrawNext() {
    const auto step =
        MenuBarCards::nextStep(next_, toolNames(), state_.state().get(Settings::lastCheckup), services_.clock());
    nextText_->setText(qshown(step.text));
    nextButton_->setText(qshown(step.button));
}

void MenuBarView::nextAction() {
    // Worked out again: the tool list or the last check-up may have changed since the card was drawn.
    const auto step =
        MenuBarCards::nextStep(next_, toolNames(), state_.state().get(Settings::lastCheckup), services_.clock());
    // A step that names a screen opens it; otherwise the wipe-down starts, if that service exists.
    if (step.screen)
        showScreen(*step.screen);
    else if (services_.startWipeDown)
        services_.startWipeDown();
}

} // namespace orvo
