#include "OrvoCleanApp/Style/Elide.hpp"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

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

using Parts = std::vector<QStringView>;

// Lists of parts in order of their parts read from the start, or from the end,
// so that those sharing a head (an end) of some length stand together.
class Sorted {
public:
    Sorted(const std::vector<Parts>& lists, bool fromEnd) : lists_(lists), fromEnd_(fromEnd), order_(lists.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return compare(lists_[a], lists_[b], std::numeric_limits<std::size_t>::max()) < 0;
        });
    }

    // The lists whose first (last) `count` parts are those of `list`, which has as many.
    std::pair<const std::size_t*, const std::size_t*> sharing(const Parts& list, std::size_t count) const {
        const auto first = std::lower_bound(order_.begin(), order_.end(), list, [&](std::size_t x, const Parts& key) {
            return compare(lists_[x], key, count) < 0;
        });
        const auto last = std::upper_bound(first, order_.end(), list, [&](const Parts& key, std::size_t x) {
            return compare(key, lists_[x], count) < 0;
        });
        return {order_.data() + (first - order_.begin()), order_.data() + (last - order_.begin())};
    }

private:
    QStringView at(const Parts& list, std::size_t k) const { return fromEnd_ ? list[list.size() - 1 - k] : list[k]; }
    // In order of their first (last) `count` parts.
    int compare(const Parts& a, const Parts& b, std::size_t count) const {
        const std::size_t inA = std::min(a.size(), count), inB = std::min(b.size(), count);
        for (std::size_t k = 0; k < std::min(inA, inB); ++k)
            if (const int order = at(a, k).compare(at(b, k))) return order;
        return inA < inB ? -1 : inA > inB ? 1 : 0;
    }

    const std::vector<Parts>& lists_;
    bool fromEnd_;
    std::vector<std::size_t> order_;
};

// What of `lists[self]` to keep, cut at the others' ("/etc/…/system"): the
// cut in the least room, of its first `head` and last `tail` parts with an
// ellipsis between them for at least one part, that reads as no other list,
// however many parts that ellipsis stands for. Parts that merely differ from
// a neighbour's in their place ("…/systemd/…" beside "/etc/xdg/…") lose
// that place once cut loose, so only a head and an end tell. The kept parts
// come from the end less shared with others first, and from that end inward,
// so that a cut without room for them all keeps what tells most.
PathParts telling(const std::vector<Parts>& lists, const Sorted& heads, const Sorted& tails, std::size_t self) {
    const Parts& path = lists[self];
    const std::size_t count = path.size();
    auto readsAsAnother = [&](std::size_t head, std::size_t tail) {
        if (head + tail == count) return false; // the whole path, and the paths differ
        auto others = head > 0 ? heads.sharing(path, head) : tails.sharing(path, tail);
        if (head > 0 && tail > 0) {
            const auto byEnd = tails.sharing(path, tail);
            if (byEnd.second - byEnd.first < others.second - others.first) others = byEnd;
        }
        for (const std::size_t* other = others.first; other != others.second; ++other) {
            const Parts& list = lists[*other];
            if (*other == self || list.size() <= head + tail) continue;
            if (std::equal(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(head), list.begin()) &&
                std::equal(path.end() - static_cast<std::ptrdiff_t>(tail), path.end(),
                           list.end() - static_cast<std::ptrdiff_t>(tail)))
                return true;
        }
        return false;
    };
    struct Cut {
        std::size_t room, head, tail;
    };
    std::vector<Cut> cuts;
    for (std::size_t head = 0; head <= count; ++head)
        for (std::size_t tail = head == 0 ? 1 : 0; head + tail <= count; ++tail) {
            // Characters, as a stand-in for the room: the parts, their slashes and the ellipsis.
            std::size_t room = head + tail == count ? count - 1 : head + tail + 1;
            for (std::size_t k = 0; k < head; ++k) room += static_cast<std::size_t>(path[k].size());
            for (std::size_t k = count - tail; k < count; ++k) room += static_cast<std::size_t>(path[k].size());
            cuts.push_back({room, head, tail});
        }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
        return std::tuple(a.room, a.head + a.tail, a.head) < std::tuple(b.room, b.head + b.tail, b.head);
    });
    for (const Cut& cut : cuts) {
        if (readsAsAnother(cut.head, cut.tail)) continue;
        const auto sharedHead = heads.sharing(path, 1), sharedEnd = tails.sharing(path, 1);
        const bool endFirst = cut.tail > 0 && (cut.head == 0 || sharedEnd.second - sharedEnd.first <
                                                                    sharedHead.second - sharedHead.first);
        PathParts parts;
        auto fromHead = [&] {
            for (std::size_t k = 0; k < cut.head; ++k) parts.push_back(static_cast<int>(k));
        };
        auto fromEnd = [&] {
            for (std::size_t k = 0; k < cut.tail; ++k) parts.push_back(static_cast<int>(count - 1 - k));
        };
        if (endFirst) {
            fromEnd();
            fromHead();
        } else {
            fromHead();
            fromEnd();
        }
        return parts;
    }
    return {};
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
    // Each distinct path once: equal ones tell nothing of each other.
    std::map<QString, std::size_t> index;
    std::vector<std::vector<QStringView>> parts;
    std::vector<std::size_t> of(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto [at, added] = index.emplace(paths[i], parts.size());
        if (added) parts.push_back(partsOf(paths[i]));
        of[i] = at->second;
    }
    const Sorted heads(parts, false);
    const Sorted tails(parts, true);
    std::vector<PathParts> distinct(parts.size());
    if (parts.size() > 1)
        for (std::size_t p = 0; p < parts.size(); ++p) distinct[p] = telling(parts, heads, tails, p);
    std::vector<PathParts> each(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) each[i] = distinct[of[i]];
    return each;
}

int textRoom(const QStyleOptionViewItem& option) {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    return option.rect.width() - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1);
}

} // namespace orvo
