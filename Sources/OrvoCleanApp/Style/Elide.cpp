#include "OrvoCleanApp/Style/Elide.hpp"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <algorithm>
#include <numeric>

namespace orvo {

namespace {

const QString ellipsis(QChar(0x2026));

// The names between a path's slashes; the first keeps a leading slash, so
// that an absolute path reads as one ("/usr", "lib", "systemd").
std::vector<QStringView> partsOf(const QString& path) {
    std::vector<QStringView> parts;
    const QStringView whole(path);
    qsizetype start = 0;
    qsizetype from = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    for (;;) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), from);
        if (slash < 0) {
            parts.push_back(whole.mid(start));
            return parts;
        }
        parts.push_back(whole.mid(start, slash - start));
        start = from = slash + 1;
    }
}

// The kept parts joined by slashes, each run of the others as one ellipsis;
// the last part, when kept, reads `last`.
QString joined(const std::vector<QStringView>& parts, const std::vector<bool>& kept, const QString& last) {
    QString text;
    bool gap = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!kept[i] && gap) continue;
        if (i > 0) text += QLatin1Char('/');
        if (kept[i]) text += i + 1 == parts.size() ? last : parts[i].toString();
        else text += ellipsis;
        gap = !kept[i];
    }
    return text;
}

// How many parts two lists share from their start.
template <typename Parts> std::size_t shared(const Parts& a, const Parts& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// For each of `parts`, the most parts it shares from the start with any list
// other than its equals.
std::vector<std::size_t> nearestShares(const std::vector<std::vector<QStringView>>& parts) {
    std::vector<std::size_t> order(parts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(parts[a].begin(), parts[a].end(), parts[b].begin(), parts[b].end(),
                                            [](QStringView x, QStringView y) { return x.compare(y) < 0; });
    });
    std::vector<std::size_t> most(parts.size(), 0);
    // Equal lists stand together; the nearest others are just before and after them.
    for (std::size_t first = 0; first < order.size();) {
        std::size_t end = first + 1;
        while (end < order.size() && parts[order[end]] == parts[order[first]]) ++end;
        // Alone (or among equals only), nothing of it tells it from another.
        std::size_t share = first == 0 && end == order.size() ? parts[order[first]].size() : 0;
        if (first > 0) share = shared(parts[order[first]], parts[order[first - 1]]);
        if (end < order.size()) share = std::max(share, shared(parts[order[first]], parts[order[end]]));
        for (std::size_t k = first; k < end; ++k) most[order[k]] = share;
        first = end;
    }
    return most;
}

} // namespace

QString elideKeepingEnd(const QFontMetrics& metrics, const QString& text, int room) {
    if (metrics.horizontalAdvance(text) <= room) return text;
    // A few characters of the start, fewer where the room is small, then the longest end that fits.
    for (qsizetype head = std::min<qsizetype>(4, text.size() / 3); head >= 0; --head) {
        const QString start = text.left(head) + ellipsis;
        const int left = room - metrics.horizontalAdvance(start);
        if (left <= 0) continue;
        qsizetype tail = 0;
        while (tail < text.size() - head && metrics.horizontalAdvance(text.right(tail + 1)) <= left) ++tail;
        // Measured apart, two pieces may fit where joined they don't by a pixel.
        while (tail > 0 && metrics.horizontalAdvance(start + text.right(tail)) > room) --tail;
        if (tail > 0 || head == 0) return start + text.right(tail);
    }
    return metrics.elidedText(text, Qt::ElideRight, room);
}

QString elidePath(const QFontMetrics& metrics, const QString& path, int room, const PathParts& telling) {
    if (metrics.horizontalAdvance(path) <= room) return path;
    const std::vector<QStringView> parts = partsOf(path);
    const int count = static_cast<int>(parts.size());
    const int lastPart = count - 1;
    const QString name = parts.back().toString();
    std::vector<int> order;
    auto want = [&](int part) {
        if (part >= 0 && part < count && std::find(order.begin(), order.end(), part) == order.end()) order.push_back(part);
    };
    for (int part : telling) want(part);
    want(lastPart);
    want(0);
    for (int k = 1; k < count; ++k) {
        want(lastPart - k);
        want(k);
    }
    std::vector<bool> kept(parts.size(), false);
    for (int part : order) {
        kept[static_cast<std::size_t>(part)] = true;
        if (metrics.horizontalAdvance(joined(parts, kept, name)) <= room) continue;
        const bool anyOther = std::find(kept.begin(), kept.end() - 1, true) != kept.end() - 1;
        if (part != lastPart || anyOther) {
            kept[static_cast<std::size_t>(part)] = false;
            continue;
        }
        // The name itself is too long for the room: it keeps its start and end.
        const int left = room - metrics.horizontalAdvance(joined(parts, kept, QString()));
        const QString cut = left > 0 ? elideKeepingEnd(metrics, name, left) : QString();
        const QString shown = joined(parts, kept, cut);
        if (!cut.isEmpty() && cut != ellipsis && metrics.horizontalAdvance(shown) <= room) return shown;
        return elideKeepingEnd(metrics, path, room);
    }
    return joined(parts, kept, name);
}

std::vector<PathParts> tellingParts(const std::vector<QString>& paths) {
    std::vector<std::vector<QStringView>> parts;
    parts.reserve(paths.size());
    for (const auto& path : paths) parts.push_back(partsOf(path));
    const std::vector<std::size_t> fromStart = nearestShares(parts);
    for (auto& each : parts) std::reverse(each.begin(), each.end());
    const std::vector<std::size_t> fromEnd = nearestShares(parts);
    std::vector<PathParts> telling(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t count = parts[i].size();
        // A path that another one goes on from (or ends in) has no part of
        // its own on that side; its own last (or first) part, which a cut
        // keeps anyway, tells it.
        if (fromStart[i] < count) telling[i].push_back(static_cast<int>(fromStart[i]));
        if (fromEnd[i] < count) {
            const int part = static_cast<int>(count - 1 - fromEnd[i]);
            if (telling[i].empty() || telling[i].front() != part) telling[i].push_back(part);
        }
    }
    return telling;
}

int textRoom(const QStyleOptionViewItem& option) {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    return option.rect.width() - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1);
}

} // namespace orvo
