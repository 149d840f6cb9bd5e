#include "OrvoCleanApp/Results/ItemTable.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace orvo {

namespace {

// The Kind column's word: a folder (a cache, an app's leftovers) is a folder
// whatever its name, and a log, current or rotated ("app.log", "app.log.2.gz",
// anything in a "log" or "logs" folder or one below it), is a log rather than a document.
std::string_view kindWord(const ScanItem& item) {
    if (item.kind == ItemKind::folder) return S::kindFolder;
    const std::string name = platform::asciiLowercased(item.url.filename().string());
    const bool logName = name.ends_with(".log") || name.find(".log.") != std::string::npos;
    // The folder or the one above it ("/var/log/cups/access_log.1").
    bool logFolder = false;
    URL folder = item.url.parent_path();
    for (int up = 0; up < 2 && folder.has_filename(); ++up, folder = folder.parent_path()) {
        const std::string part = platform::asciiLowercased(folder.filename().string());
        logFolder = logFolder || part == "log" || part == "logs";
    }
    if (logName || logFolder) return S::kindLog;
    return {};
}

QFont digitsFont() { return monospacedDigits(QApplication::font()); }

// A name or path as the one line it is shown on: a newline in it reads "\n".
QString shownName(const ScanItem& item) { return oneLine(item.displayName()); }

} // namespace

ItemTableModel::ItemTableModel(std::shared_ptr<Session> session, QObject* parent)
    : QAbstractTableModel(parent), session_(std::move(session)) {}

void ItemTableModel::setRows(std::vector<std::size_t> positions) {
    beginResetModel();
    rows_ = std::move(positions);
    sharedNames_.clear();
    if (const auto& review = session_->review()) {
        std::unordered_set<std::string> names;
        for (const std::size_t position : rows_)
            if (position < review->items().size()) {
                std::string name = review->items()[position].displayName();
                if (!names.insert(name).second) sharedNames_.insert(std::move(name));
            }
    }
    measured_.reset();
    places_.reset();
    endResetModel();
}

ItemTableModel::ContentWidths ItemTableModel::contentWidths(const QFont& font, const QFont& caption) const {
    if (measured_ && measured_->font == font && measured_->caption == caption) return measured_->widths;
    const QFontMetrics metrics(font);
    ContentWidths widths;
    const int measured = std::min(rowCount(), measuredRows);
    for (int row = 0; row < measured; ++row) {
        const ScanItem* found = item(row);
        if (!found) continue;
        widths.name = std::max(widths.name, nameCellWidth(*found, font, caption));
        widths.nameAlone = std::max(widths.nameAlone, nameCellWidth(*found, font, caption, false));
        const QString place = locationText(*found);
        widths.location = std::max(widths.location, metrics.horizontalAdvance(place));
        const qsizetype slash = place.lastIndexOf(QLatin1Char('/'));
        const QString end = slash > 0 ? QString(QChar(0x2026)) + place.mid(slash) : place;
        widths.locationEnd = std::max(widths.locationEnd, metrics.horizontalAdvance(end));
        widths.kind = std::max(widths.kind, metrics.horizontalAdvance(kindText(*found)));
    }
    measured_ = Measured{font, caption, widths};
    return widths;
}

QString ItemTableModel::locationText(const ScanItem& item) const {
    // Written one way whether it fits or is cut: the home folder as "~".
    return oneLine(fromHome(item.url.parent_path()));
}

QString ItemTableModel::locationShown(int row, const QFontMetrics& metrics, int room) const {
    const ScanItem* found = item(row);
    if (!found) return {};
    const QString whole = locationText(*found);
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    // Locations are told apart by what differs between them: cut at their
    // start, "/etc/systemd/system" and "/usr/lib/systemd/system" would both
    // read "…systemd/system".
    if (!places_) {
        Places places;
        places.written.reserve(rows_.size());
        for (int each = 0; each < rowCount(); ++each) {
            const ScanItem* other = item(each);
            places.written.push_back(other ? locationText(*other) : QString());
        }
        places.telling = tellingParts(places.written);
        places_ = std::move(places);
    }
    const auto at = static_cast<std::size_t>(row);
    return elidePath(metrics, places_->written[at], room, places_->telling[at]);
}

std::string ItemTableModel::fromHome(const URL& folder) const {
    const std::string text = folder.native();
    const std::string home = home_.native();
    if (!home.empty() && home != "/" && isAtOrUnder(text, home)) return "~" + text.substr(home.size());
    return text;
}

QString ItemTableModel::kindText(const ScanItem& item) {
    // A tool that sorts its items into kinds of its own (Downloads: installers
    // among them) has the column name each item as its facet does.
    if (auto tagged = item.tags.find("kind"); tagged != item.tags.end() && !tagged->second.empty())
        return qshown(tagged->second);
    const std::string_view word = kindWord(item);
    return qshown(word.empty() ? S::kind(contentKind(item.url)) : std::string(word));
}

void ItemTableModel::refreshCells() {
    if (rows_.empty()) return;
    Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCount_ - 1));
}

void ItemTableModel::setColumns(results::Columns columns, DateField dateColumn) {
    const bool changed = columns.size != columns_.size || columns.date != columns_.date || dateColumn != dateColumn_;
    columns_ = std::move(columns);
    dateColumn_ = dateColumn;
    if (changed) {
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
        refreshCells();
    }
}

const ScanItem* ItemTableModel::item(int row) const {
    const auto& review = session_->review();
    if (!review || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    const std::size_t position = rows_[static_cast<std::size_t>(row)];
    return position < review->items().size() ? &review->items()[position] : nullptr;
}

int ItemTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ItemTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant ItemTableModel::data(const QModelIndex& index, int role) const {
    const ScanItem* found = item(index.row());
    if (!found) return {};
    const ScanItem& item = *found;
    const ReviewModel& review = *session_->review();
    switch (index.column()) {
    case tick:
        if (role == Qt::CheckStateRole) return review.selection().contains(item.url) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole)
            return qshown(S::select) + QLatin1Char(' ') + shownName(item);
        return {};
    case name:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
            return shownName(item);
        return {};
    case location:
        if (role == Qt::DisplayRole) return locationText(item);
        if (role == Qt::ToolTipRole) return oneLine(item.url.native());
        return {};
    case size:
        if (role == Qt::DisplayRole) return QString::fromStdString(platform::formatByteCount(review.displaySize(item)));
        if (role == Qt::FontRole) return digitsFont();
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case date:
        if (role == Qt::DisplayRole) return results::dateCell(item, dateColumn_);
        return {};
    case kind:
        if (role == Qt::DisplayRole) return kindText(item);
        return {};
    default: return {};
    }
}

bool ItemTableModel::setData(const QModelIndex& index, const QVariant&, int role) {
    if (index.column() != tick || role != Qt::CheckStateRole) return false;
    const ScanItem* found = item(index.row());
    if (!found) return false;
    // The box shows the review's state after the click, whatever it asked for.
    const URL url = found->url;
    Q_EMIT tickClicked(url);
    return true;
}

Qt::ItemFlags ItemTableModel::flags(const QModelIndex& index) const {
    const ScanItem* found = item(index.row());
    if (!found) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == tick) {
        // Only removable findings are ticked by hand; a locked one explains itself on click.
        if (found->safety.kind == SafetyClass::Case::removable) flags |= Qt::ItemIsUserCheckable;
        else flags &= ~Qt::ItemIsEnabled;
    }
    return flags;
}

QVariant ItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case tick: return qshown(S::tickColumn);
    case name: return qshown(S::colName);
    case location: return qshown(S::colLocation);
    case size: return qshown(columns_.size);
    case date: return qshown(columns_.date);
    case kind: return qshown(S::colKind);
    default: return {};
    }
}

void ItemTableModel::setPlaceInName(bool on) {
    if (placeInName_ == on) return;
    placeInName_ = on;
    if (!rows_.empty()) Q_EMIT dataChanged(index(0, name), index(rowCount() - 1, name));
}

QString ItemTableModel::placeOf(const ScanItem& item) const {
    if (QString words = placeWords(item); !words.isEmpty()) return words;
    // Rows of one name (an app's settings and its cache, both named after it)
    // are told apart by the folders they lie in.
    if (!sharedNames_.contains(item.displayName())) return {};
    return oneLine(fromHome(item.url.parent_path()));
}

QString placeWords(const ScanItem& item) {
    // A browser's finding: its browser and profile. Others need no words of place.
    const auto app = item.tags.find("app");
    const auto profile = item.tags.find("profile");
    if (!item.tags.contains("browser") || app == item.tags.end()) return {};
    return QString::fromStdString(profile == item.tags.end() || profile->second.empty()
                                      ? app->second
                                      : S::privacyPlace(app->second, profile->second));
}

namespace {

constexpr int gap = 6;
constexpr int symbolSize = 16;
constexpr int cellMargins = 8; // 4 on either side

// The pieces after the name, left to right, each at its whole width (placed at 0, 0).
std::vector<NamePart> trailingParts(const ScanItem& item, const QFontMetrics& captionMetrics) {
    std::vector<NamePart> trailing;
    auto marker = [&](const char* symbol, QString tooltip) {
        trailing.push_back({NamePart::Kind::marker, QRect(0, 0, symbolSize, symbolSize), QString::fromLatin1(symbol),
                            std::move(tooltip)});
    };
    if (item.badge) {
        const QString badge = qshown(*item.badge);
        trailing.push_back({NamePart::Kind::badge, QRect(0, 0, captionMetrics.horizontalAdvance(badge) + 12,
                                                         captionMetrics.height() + 2),
                            badge, badge});
    }
    if (item.safety.kind == SafetyClass::Case::protected_ && !item.safety.text.empty())
        marker("hand.raised", qshown(item.safety.text));
    if (item.isLocked) marker("lock.fill", qshown(S::locked));
    if (item.safety.kind == SafetyClass::Case::system) marker("gearshape", qshown(S::system));
    if (item.sharing) {
        const QString text = qshown(S::sharing(*item.sharing));
        trailing.push_back({NamePart::Kind::sharing, QRect(0, 0, captionMetrics.horizontalAdvance(text), captionMetrics.height()),
                            text, QString()});
    }
    return trailing;
}

int widthOf(const std::vector<NamePart>& trailing) {
    int width = 0;
    for (const auto& part : trailing) width += gap + part.rect.width();
    return width;
}

} // namespace

int nameCellWidth(const ScanItem& item, const QFont& font, const QFont& caption, bool withBadge) {
    std::vector<NamePart> trailing = trailingParts(item, QFontMetrics(caption));
    if (!withBadge && !trailing.empty() && trailing.front().kind == NamePart::Kind::badge) trailing.erase(trailing.begin());
    return cellMargins + symbolSize + gap + QFontMetrics(font).horizontalAdvance(shownName(item)) +
           widthOf(trailing);
}

std::vector<NamePart> nameCellParts(const ScanItem& item, const QRect& cell, const QFont& font, const QFont& caption,
                                    bool withPlace) {
    return nameCellParts(item, cell, font, caption, withPlace ? placeWords(item) : QString());
}

std::vector<NamePart> nameCellParts(const ScanItem& item, const QRect& cell, const QFont& font, const QFont& caption,
                                    const QString& place) {
    constexpr int minimumName = 72;
    const QFontMetrics metrics(font);
    const QFontMetrics captionMetrics(caption);
    std::vector<NamePart> trailing = trailingParts(item, captionMetrics);

    const QRect inner = cell.adjusted(cellMargins / 2, 0, -cellMargins / 2, 0);
    const QString name = shownName(item);
    const int placeWidth = captionMetrics.horizontalAdvance(place);
    // Room for the profile whole after the browser's first letters.
    const qsizetype comma = place.lastIndexOf(QStringLiteral(", "));
    const int profileWidth = comma < 0 ? 0 : captionMetrics.horizontalAdvance(place.left(4) + QChar(0x2026) + place.mid(comma));
    // The name (and what of its place tells the rows apart) is whole before
    // the badge is: in a short cell the badge takes the room they leave,
    // shortened at its end (its tooltip keeps it whole), and where that is less
    // than its first letters it is left out (the detail pane shows it).
    // Markers and the sharing note stay whole.
    if (!trailing.empty() && trailing.front().kind == NamePart::Kind::badge) {
        NamePart& badge = trailing.front();
        const int placeWanted = place.isEmpty() ? 0 : gap + (profileWidth > 0 ? std::min(placeWidth, profileWidth) : placeWidth);
        const int short_ =
            symbolSize + gap + metrics.horizontalAdvance(name) + placeWanted + widthOf(trailing) - inner.width();
        if (short_ > 0) {
            constexpr int padding = 12;
            const int least =
                std::min(badge.rect.width(), captionMetrics.horizontalAdvance(badge.text.left(3) + QChar(0x2026)) + padding);
            const int width = badge.rect.width() - short_;
            if (width < least) {
                trailing.erase(trailing.begin());
            } else {
                badge.rect.setWidth(width);
                badge.text = captionMetrics.elidedText(badge.tooltip, Qt::ElideRight, width - padding);
            }
        }
    }
    const int trailingWidth = widthOf(trailing);
    const int room = inner.width() - symbolSize - gap - trailingWidth;
    // The name first, whole where it can be; its place in what is left beside
    // it, never less than a third of the cell, which a browser and profile
    // ("Chromium, Profile 1") fill in a narrow table.
    int placeRoom = 0;
    if (!place.isEmpty()) {
        // The profile whole, up to half the cell.
        const int floor = std::max({80, room / 3, std::min(profileWidth, room / 2)});
        placeRoom = std::min(placeWidth, std::max(room - gap - metrics.horizontalAdvance(name), std::min(placeWidth, floor)));
        // The badge (as far as the name left it) and markers keep their width:
        // a narrow cell takes the room from the place, never past the name's
        // own few characters.
        // A name shorter than that keeps no more than its own width.
        const int nameLeast = std::min(minimumName, metrics.horizontalAdvance(name));
        if (room - gap - placeRoom < nameLeast) placeRoom = room - gap - nameLeast;
        if (placeRoom < 24) placeRoom = 0;
    }
    const int nameRoom = std::max(std::min(minimumName, room), room - (placeRoom > 0 ? gap + placeRoom : 0));

    std::vector<NamePart> parts;
    const int middle = inner.center().y();
    int x = inner.left();
    parts.push_back({NamePart::Kind::symbol, QRect(x, middle - symbolSize / 2, symbolSize, symbolSize),
                     QString::fromLatin1(item.kind == ItemKind::file ? "doc" : "shippingbox"), QString()});
    x += symbolSize + gap;
    const int nameWidth = std::min(nameRoom, metrics.horizontalAdvance(name));
    // A name in words (an app's, a label) too long for its room is cut at its
    // end, as names are throughout the application; a file's name keeps its
    // end, where its extension and what tells copies apart stand. Qt's cut is
    // asked only of a name that doesn't fit: it may shorten one that does.
    const bool inWords = item.title && *item.title != item.url.filename().native();
    const QString drawn = !inWords || metrics.horizontalAdvance(name) <= nameRoom
                              ? elideKeepingEnd(metrics, name, nameRoom)
                              : metrics.elidedText(name, Qt::ElideRight, nameRoom);
    parts.push_back({NamePart::Kind::name, QRect(x, inner.top(), std::max(nameWidth, 0), inner.height()), drawn, name});
    x += nameWidth;
    if (placeRoom > 0) {
        x += gap;
        // Its end tells the rows apart (the profile after the browser), so that
        // is what stays.
        const QString shown = elideKeepingEnd(captionMetrics, place, placeRoom);
        parts.push_back({NamePart::Kind::place,
                         QRect(x, middle - captionMetrics.height() / 2, placeRoom, captionMetrics.height()), shown, place});
        x += placeRoom;
    }
    for (auto& part : trailing) {
        x += gap;
        part.rect.moveTo(x, middle - part.rect.height() / 2);
        x += part.rect.width();
        parts.push_back(std::move(part));
    }
    return parts;
}

ItemDelegate::ItemDelegate(const ItemTableModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

void ItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != ItemTableModel::location || option->rect.width() <= 0) return;
    // A pixel to spare: a width measured whole is rounded, and the style,
    // measuring finer, would cut a text that fits by less than one inside a name.
    option->text = model_.locationShown(index.row(), option->fontMetrics, textRoom(*option) - 1);
    option->textElideMode = Qt::ElideRight;
}

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ScanItem* item = index.column() == ItemTableModel::name ? model_.item(index.row()) : nullptr;
    if (!item) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background and highlight, then the pieces.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? text : SystemColor::secondaryLabel();
    QFont caption = textFont(TextStyle::caption);
    painter->save();
    painter->setClipRect(option.rect);
    const QString place = model_.placeInName() ? model_.placeOf(*item) : QString();
    for (const auto& part : nameCellParts(*item, option.rect, option.font, caption, place)) {
        switch (part.kind) {
        case NamePart::Kind::symbol:
        case NamePart::Kind::marker:
            Symbols::draw(*painter, QRectF(part.rect), part.text.toStdString(), secondary);
            break;
        case NamePart::Kind::name:
            painter->setFont(option.font);
            painter->setPen(text);
            painter->drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter, part.text);
            break;
        case NamePart::Kind::badge: {
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(part.rect), part.rect.height() / 2.0, part.rect.height() / 2.0);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(capsule, SystemColor::quaternaryFill());
            painter->setFont(caption);
            painter->setPen(text);
            painter->drawText(part.rect, Qt::AlignCenter, part.text);
            break;
        }
        case NamePart::Kind::place:
        case NamePart::Kind::sharing:
            painter->setFont(caption);
            painter->setPen(secondary);
            painter->drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter, part.text);
            break;
        }
    }
    painter->restore();
}

bool ItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    const ScanItem* item = index.column() == ItemTableModel::name ? model_.item(index.row()) : nullptr;
    if (!item || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString place = model_.placeInName() ? model_.placeOf(*item) : QString();
    for (const auto& part : nameCellParts(*item, option.rect, option.font, textFont(TextStyle::caption), place)) {
        if (part.rect.contains(event->pos()) && !part.tooltip.isEmpty()) {
            QToolTip::showText(event->globalPos(), part.tooltip, view);
            return true;
        }
    }
    QToolTip::hideText();
    return true;
}

} // namespace orvo
