/*
 * Maps the design's symbol names to code points of an icon font and paints them. table() builds
 * the sorted list once, codepoint() looks a name up in it, and font() loads the font file on first
 * use through loadedFamily(). draw() joins the two lookups and falls back to drawNeutral() when
 * either is missing, so every name paints something. pixmap() and icon() both paint through
 * draw(). The font can load only once a QGuiApplication exists.
 */
#include "OrvoCleanApp/Style/Symbols.hpp"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvo::Symbols {

namespace {

// Where the Debian package puts the font.
constexpr const char* fontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/local/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

// Needs the application object: without one the font database cannot load files.
std::optional<QString> loadedFamily() {
    // The check runs before call_once, so a call made before the application exists leaves the
    // once flag unspent, and a later call can still load the font.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    static std::once_flag once;
    static std::optional<QString> family;
    // The first path that exists, registers and yields at least one family wins. If none does, the
    // flag is still spent and the family stays empty for the rest of the process.
    std::call_once(once, [] {
        for (const char* path : fontFiles) {
            if (!QFile::exists(QString::fromUtf8(path))) continue;
            int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
            // addApplicationFont returns -1 when the file cannot be loaded; the next path is
            // tried.
            if (id < 0) continue;
            auto families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                family = families.front();
                return;
            }
        }
    });
    return family;
}

// The neutral glyph: a rounded square outline with a dot, in the symbol's box.
void drawNeutral(QPainter& painter, const QRectF& box, const QColor& colour) {
    // Everything scales with the box's shorter side. For a 24 by 24 box: side 17.28, pen 1.90,
    // corner radius 3.80, dot 3.80. The pen never drops below 1 pixel, so the outline stays
    // visible in tiny boxes.
    qreal side = std::min(box.width(), box.height()) * 0.72;
    QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    qreal line = std::max<qreal>(1.0, side * 0.11);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, line));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the pen width keeps the stroke inside the square, not half outside it.
    painter.drawRoundedRect(square.adjusted(line / 2, line / 2, -line / 2, -line / 2), side * 0.22, side * 0.22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    qreal dot = side * 0.22;
    painter.drawEllipse(QRectF(box.center().x() - dot / 2, box.center().y() - dot / 2, dot, dot));
    painter.restore();
}

} // namespace

// The list is built on the first call only, since static local initialisation runs once. Sorting
// it afterwards means the literal order need not be kept by hand.
const std::vector<Entry>& table() {
    // Sorted by name; ".fill" variants map to the same filled icon when the font
    // has no outline twin that reads better.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> made{
            {"app.badge.checkmark", "apps", 0xe5c3},
            {"app.badge.checkmark.fill", "apps", 0xe5c3},
            {"arrow.down.circle", "arrow_circle_down", 0xf181},
            {"arrow.down.circle.fill", "download_for_offline", 0xf000},
            {"arrow.triangle.2.circlepath", "sync", 0xe627},
            {"arrow.uturn.backward", "undo", 0xe166},
            {"battery.100.bolt", "battery_charging_full", 0xe1a3},
            {"battery.75", "battery_std", 0xe1a5},
            {"checkmark.circle", "check_circle_outline", 0xe92d},
            {"checkmark.circle.fill", "check_circle", 0xe86c},
            {"checkmark.seal", "verified", 0xef76},
            {"checkmark.seal.fill", "verified", 0xef76},
            {"checkmark.shield", "verified_user", 0xe8e8},
            {"checkmark.shield.fill", "verified_user", 0xe8e8},
            {"chevron.left", "chevron_left", 0xe5cb},
            {"chevron.right", "chevron_right", 0xe5cc},
            {"clock", "schedule", 0xe8b5},
            {"clock.arrow.circlepath", "history", 0xe889},
            {"cpu.fill", "developer_board", 0xe30d},
            {"doc", "description", 0xe873},
            {"doc.on.doc", "file_copy", 0xe173},
            {"doc.on.doc.fill", "file_copy", 0xe173},
            {"eject.fill", "eject", 0xe8fb},
            {"exclamationmark.octagon.fill", "report", 0xe160},
            {"exclamationmark.triangle", "warning", 0xe002},
            {"externaldrive", "sd_storage", 0xe1c2},
            {"externaldrive.badge.xmark", "usb_off", 0xe4fa},
            {"externaldrive.fill", "sd_storage", 0xe1c2},
            {"eye", "visibility", 0xe8f4},
            {"eye.slash", "visibility_off", 0xe8f5},
            {"eye.slash.fill", "visibility_off", 0xe8f5},
            {"folder", "folder", 0xe2c7},
            {"gearshape", "settings", 0xe8b8},
            {"gearshape.2.fill", "miscellaneous_services", 0xf10c},
            {"hammer.fill", "hardware", 0xea59},
            {"hand.raised", "back_hand", 0xe764},
            {"hand.raised.fill", "back_hand", 0xe764},
            {"house.fill", "home", 0xe88a},
            {"icloud", "cloud", 0xe2bd},
            {"icloud.and.arrow.down", "cloud_download", 0xe2c0},
            {"icloud.and.arrow.down.fill", "cloud_download", 0xe2c0},
            {"icloud.slash", "cloud_off", 0xe2c1},
            {"info.circle", "info", 0xe88e},
            {"internaldrive", "storage", 0xe1db},
            {"internaldrive.fill", "storage", 0xe1db},
            {"keyboard", "keyboard", 0xe312},
            {"keyboard.fill", "keyboard", 0xe312},
            {"list.bullet.rectangle", "list_alt", 0xe0ee},
            {"lock", "lock", 0xe897},
            {"lock.file", "lock", 0xe897},
            {"lock.fill", "lock", 0xe897},
            {"lock.shield", "security", 0xe32a},
            {"memorychip.fill", "memory", 0xe322},
            {"menubar.rectangle", "web_asset", 0xe069},
            {"minus", "remove", 0xe15b},
            {"nosign", "block", 0xe14b},
            {"paperclip", "attach_file", 0xe226},
            {"person.badge.clock", "manage_accounts", 0xf02e},
            {"pause.circle", "pause_circle", 0xe1a2},
            {"photo.on.rectangle.angled", "photo_library", 0xe413},
            {"photo.stack", "collections", 0xe3b6},
            {"photo.stack.fill", "collections", 0xe3b6},
            {"play.circle", "play_circle", 0xe1c4},
            {"plus", "add", 0xe145},
            {"questionmark.folder", "help_outline", 0xe8fd},
            {"power", "power_settings_new", 0xe8ac},
            {"shield.lefthalf.filled", "shield", 0xe9e0},
            {"shippingbox", "inventory_2", 0xe1a1},
            {"sidebar.right", "view_sidebar", 0xf114},
            {"slider.horizontal.3", "tune", 0xe429},
            {"sparkles", "auto_awesome", 0xe65f},
            {"square.dashed", "crop_free", 0xe3c2},
            {"sparkles.tv", "cleaning_services", 0xf0ff},
            {"square.grid.2x2.fill", "grid_view", 0xe9b0},
            {"square.grid.3x3.square", "space_dashboard", 0xe66b},
            {"square.on.square", "filter_none", 0xe3e0},
            {"square.stack.3d.up.fill", "layers", 0xe53b},
            {"star", "star_border", 0xe83a},
            {"star.fill", "star", 0xe838},
            {"trash", "delete_outline", 0xe92e},
            {"trash.circle", "delete_outline", 0xe92e},
            {"trash.fill", "delete", 0xe872},
            {"trash.slash", "delete_sweep", 0xe16c},
            {"trash.slash.fill", "delete_sweep", 0xe16c},
            {"wifi", "wifi", 0xe63e},
            {"wrench.and.screwdriver", "build", 0xe869},
            {"wrench.and.screwdriver.fill", "build", 0xe869},
            {"xmark.circle.fill", "cancel", 0xe5c9},
        };
        // This must be the same byte-wise ordering that codepoint() searches with. Otherwise
        // lower_bound would miss entries.
        std::sort(made.begin(), made.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return made;
    }();
    return entries;
}

std::optional<char32_t> codepoint(std::string_view name) {
    const auto& entries = table();
    // lower_bound finds the first entry not less than the name. The equality test then rejects
    // near misses: "trash.circ" lands on "trash.circle" and returns nothing.
    auto found = std::lower_bound(entries.begin(), entries.end(), name,
                                  [](const Entry& entry, std::string_view key) { return entry.name < key; });
    if (found == entries.end() || found->name != name) return std::nullopt;
    return found->codepoint;
}

std::optional<QFont> font(int pixelSize) {
    auto family = loadedFamily();
    if (!family) return std::nullopt;
    QFont made(*family);
    // A pixel size of zero or below is raised to 1, since QFont accepts only positive pixel sizes.
    made.setPixelSize(std::max(1, pixelSize));
    // Without this, Qt could draw a missing code point from some other font, and the result would
    // be an unrelated character.
    made.setStyleStrategy(QFont::NoFontMerging);
    return made;
}

bool resolves(std::string_view name) {
    auto point = codepoint(name);
    // Any size serves here: the size is only needed to build a QRawFont that can be asked whether
    // the glyph exists.
    auto iconFont = font(24);
    if (!point || !iconFont) return false;
    // A name can be in the table and still return false, if the installed font lacks that glyph.
    return QRawFont::fromFont(*iconFont).supportsCharacter(static_cast<uint>(*point));
}

void draw(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour) {
    auto point = codepoint(name);
    // The icons fill their em box, so the pixel size is the box's height.
    auto iconFont = font(static_cast<int>(std::lround(std::min(box.width(), box.height()))));
    // Either lookup failing draws the neutral square, so an unknown name or a missing font never
    // leaves the box blank.
    if (!point || !iconFont) {
        drawNeutral(painter, box, colour);
        return;
    }
    // A code point above 0xFFFF becomes a surrogate pair in fromUcs4, so it is passed as UCS-4,
    // not as a 16-bit character.
    char32_t text[] = {*point};
    // save and restore leave the caller's font, pen and hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(*iconFont);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, QString::fromUcs4(text, 1));
    painter.restore();
}

QPixmap pixmap(std::string_view name, int size, const QColor& colour, qreal devicePixelRatio) {
    // The backing store is in device pixels: size 16 at ratio 2 gives 32 by 32.
    // setDevicePixelRatio lets draw() keep working in the 16-unit logical box.
    QPixmap made(QSize(size, size) * devicePixelRatio);
    made.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap's contents are undefined, so it is cleared to transparent before painting.
    made.fill(Qt::transparent);
    QPainter painter(&made);
    draw(painter, QRectF(0, 0, size, size), name, colour);
    return made;
}

QIcon icon(std::string_view name, int size, const QColor& colour) {
    QIcon made;
    // Both a 1x and a 2x pixmap are added, so QIcon can pick the sharper one on high-density
    // screens.
    made.addPixmap(pixmap(name, size, colour, 1.0));
    made.addPixmap(pixmap(name, size, colour, 2.0));
    return made;
}

} // namespace orvo::Symbols
