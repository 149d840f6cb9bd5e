// Paths cut to the room of a cell: a file's name stays whole while it fits,
// its folders going from the middle, and folders that differ keep what tells
// them apart, so that two different places never read alike.

#include "OrvoCleanApp/Style/Elide.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>

using namespace orvo;

namespace {

const QString ellipsis(QChar(0x2026));

// Whether `shown` is `path` with runs of its parts standing as one ellipsis
// each, every other part whole and in its place.
bool isCutOf(const QString& shown, const QString& path) {
    const QStringList kept = shown.split(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'));
    qsizetype at = 0;
    bool passing = false; // behind an ellipsis, parts may be passed over
    for (const QString& part : kept) {
        if (part == ellipsis) {
            if (at == parts.size()) return false;
            ++at;
            passing = true;
            continue;
        }
        while (passing && at < parts.size() && parts[at] != part) ++at;
        if (at == parts.size() || parts[at] != part) return false;
        ++at;
        passing = false;
    }
    return at == parts.size() || passing;
}

struct Measured {
    QFont font;
    QFontMetrics metrics{font};
    int width(const QString& text) const { return metrics.horizontalAdvance(text); }
};

} // namespace

TEST(ElidePath, AFilesNameStaysWholeAndItsFoldersGoFromTheMiddle) {
    const Measured m;
    const QString paths[] = {QStringLiteral("/usr/share/applications/org.a.splash.desktop"),
                             QStringLiteral("/home/u/.local/share/applications/org.b.splash.desktop"),
                             QStringLiteral("/home/u/.local/share/applications/org.a.splash.desktop")};
    const QString whole = paths[1];
    for (int room = 0; room <= m.width(whole) + 10; ++room) {
        SCOPED_TRACE(room);
        std::vector<QString> shownWhole; // of the paths whose names are whole
        for (const QString& path : paths) {
            const QString shown = elidePath(m.metrics, path, room);
            const QString name = path.section(QLatin1Char('/'), -1);
            EXPECT_LE(m.width(shown), std::max(room, m.width(ellipsis))) << shown.toStdString();
            if (m.width(path) <= room) {
                EXPECT_EQ(shown, path);
            } else if (m.width(ellipsis + QLatin1Char('/') + name) <= room) {
                // The name whole, after what of the folders fits: the head, then
                // the folders nearest the name.
                EXPECT_TRUE(shown.endsWith(QLatin1Char('/') + name)) << shown.toStdString();
                EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
                EXPECT_TRUE(isCutOf(shown, path)) << shown.toStdString();
                shownWhole.push_back(shown);
            } else if (room >= m.width(QStringLiteral("org.") + ellipsis + QStringLiteral("ktop"))) {
                // Its start and its end.
                const qsizetype cut = shown.lastIndexOf(ellipsis);
                ASSERT_GE(cut, 0) << shown.toStdString();
                EXPECT_TRUE(path.endsWith(shown.mid(cut + 1))) << shown.toStdString();
            }
        }
        // Files of other names never read alike; of one name in other
        // folders, only where no folder fits beside it.
        if (shownWhole.size() == 3) {
            EXPECT_NE(shownWhole[0], shownWhole[1]);
            EXPECT_NE(shownWhole[1], shownWhole[2]);
        }
    }
    // With room for the head, it stands before the name.
    const QString roomy = elidePath(m.metrics, paths[1], m.width(QStringLiteral("/home/…/org.b.splash.desktop")) + 2);
    EXPECT_EQ(roomy, QStringLiteral("/home/…/org.b.splash.desktop"));
}

// Kept alone, a place's telling parts read as no other place of the list,
// however many folders an ellipsis stands for: a head and an end, never a
// folder cut loose from its place ("…/systemd/…" would read as most of them).
TEST(TellingParts, EachPlaceKeepsAHeadAndAnEndThatReadAsNoOther) {
    struct Case {
        const char* name;
        std::vector<QString> paths;
        std::vector<PathParts> telling;
    };
    const Case cases[] = {
        {"apart at the head, alike at the end",
         {QStringLiteral("/etc/systemd/system"), QStringLiteral("/usr/lib/systemd/system")},
         {{0}, {0}}},
        {"alike at the head, apart at the end",
         {QStringLiteral("/etc/systemd/system"), QStringLiteral("/etc/systemd/user")},
         {{2}, {2}}},
        {"one goes on from the other",
         {QStringLiteral("/usr/share"), QStringLiteral("/usr/share/applications")},
         {{1}, {0, 1}}},
        // Where a unit's folder parts from its neighbours ("systemd" beside
        // "xdg", beside ".config/autostart") is no place once cut loose.
        {"units of the system and of the user beside autostart folders",
         {QStringLiteral("/etc/systemd/system"), QStringLiteral("~/.config/systemd/user"),
          QStringLiteral("~/.config/autostart"), QStringLiteral("/etc/xdg/autostart"),
          QStringLiteral("/usr/lib/systemd/system"), QStringLiteral("/usr/lib/systemd/user")},
         {{0, 2}, {0, 3}, {0, 2}, {0, 1}, {0, 3}, {0, 3}}},
        // The end fewer others share comes first.
        {"an end of its own",
         {QStringLiteral("/etc/systemd/system"), QStringLiteral("/etc/systemd/user"), QStringLiteral("/etc/xdg/autostart"),
          QStringLiteral("/usr/lib/systemd/system")},
         {{2, 0}, {2}, {0, 1}, {0}}},
        {"equal ones tell nothing", {QStringLiteral("~/.config"), QStringLiteral("~/.config")}, {{}, {}}},
        {"equal ones tell of the others",
         {QStringLiteral("~/.config"), QStringLiteral("/etc"), QStringLiteral("~/.config")}, {{0}, {0}, {0}}},
        {"one alone tells nothing", {QStringLiteral("/usr/lib/systemd/system")}, {{}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tellingParts(c.paths), c.telling);
    }
}

namespace {

// `path` with only the parts of `kept` whole, each run of the others one ellipsis.
QString keptOnly(const QString& path, const PathParts& kept) {
    QStringList parts = path.split(QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/'))) {
        parts.removeFirst();
        parts.front().prepend(QLatin1Char('/'));
    }
    QStringList shown;
    for (int i = 0; i < parts.size(); ++i) {
        if (std::find(kept.begin(), kept.end(), i) != kept.end())
            shown.push_back(parts[i]);
        else if (shown.isEmpty() || shown.back() != ellipsis)
            shown.push_back(ellipsis);
    }
    return shown.join(QLatin1Char('/'));
}

} // namespace

// The places of startup items and of apps of no store, as their location
// column shows them from its widest to its least (60): cut at their start they
// read alike ("…emd/system", "…share/applications"); cut keeping what tells
// them apart, none reads as another place while what tells it fits, and,
// narrower still, the first of its telling parts stays while that fits.
TEST(TellingParts, PlacesCutKeepingWhatTellsThemApartNeverReadAlike) {
    const Measured m;
    const std::vector<std::vector<QString>> lists{
        {QStringLiteral("~/.config/autostart"), QStringLiteral("~/.config/systemd/user"),
         QStringLiteral("/etc/xdg/autostart"), QStringLiteral("/etc/systemd/user"), QStringLiteral("/etc/systemd/system"),
         QStringLiteral("/usr/lib/systemd/user"), QStringLiteral("/usr/lib/systemd/system")},
        // Without the shared user units, nothing but its head tells the
        // system's units from the user's own.
        {QStringLiteral("/etc/systemd/system"), QStringLiteral("~/.config/systemd/user"),
         QStringLiteral("~/.config/autostart"), QStringLiteral("/etc/xdg/autostart"),
         QStringLiteral("/usr/lib/systemd/system"), QStringLiteral("/usr/lib/systemd/user")},
        {QStringLiteral("~/.local/share/applications"), QStringLiteral("/usr/local/share/applications"),
         QStringLiteral("/usr/share/applications"), QStringLiteral("~/Applications"),
         QStringLiteral("~/Applications/Ledgerly"), QStringLiteral("/opt/ledgerly/share/applications")},
    };
    // The location column's least width, and the least it keeps for the names' sake.
    constexpr int least = 60;
    constexpr int leastForNames = 95;
    int told = 0, narrowest = 0;
    for (const auto& paths : lists) {
        SCOPED_TRACE(paths.front().toStdString());
        const auto telling = tellingParts(paths);
        int widest = 0;
        for (const auto& path : paths) widest = std::max(widest, m.width(path));
        for (int room = widest; room >= least; --room) {
            std::set<QString> shown;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                SCOPED_TRACE(paths[i].toStdString() + " in " + std::to_string(room));
                ASSERT_FALSE(telling[i].empty());
                const QString text = elidePath(m.metrics, paths[i], room, telling[i]);
                EXPECT_LE(m.width(text), room) << text.toStdString();
                if (m.width(keptOnly(paths[i], telling[i])) <= room) {
                    ++told;
                    for (std::size_t j = 0; j < paths.size(); ++j)
                        EXPECT_TRUE(j == i || !isCutOf(text, paths[j]))
                            << text.toStdString() << " reads as " << paths[j].toStdString();
                    shown.insert(text);
                } else if (m.width(keptOnly(paths[i], {telling[i].front()})) <= room) {
                    ++narrowest;
                    const QString first = keptOnly(paths[i], {telling[i].front()});
                    const QString part = first.split(QLatin1Char('/'))[telling[i].front() == 0 ? 0 : 1];
                    EXPECT_TRUE(telling[i].front() == 0 ? text.startsWith(part + QLatin1Char('/'))
                                                        : text.endsWith(QLatin1Char('/') + part))
                        << text.toStdString() << " lost " << part.toStdString();
                }
            }
            if (shown.size() == paths.size()) continue;
            EXPECT_LT(room, leastForNames) << "some place's telling parts don't fit where the names leave room";
        }
        // Cut at the start, two of them read alike there.
        std::set<QString> cutAtStart;
        for (const auto& path : paths) cutAtStart.insert(m.metrics.elidedText(path, Qt::ElideLeft, leastForNames));
        EXPECT_LT(cutAtStart.size(), paths.size());
    }
    EXPECT_GT(told, 0);
    EXPECT_GT(narrowest, 0) << "no room was too narrow for all of what tells: the least is not tried";
}
