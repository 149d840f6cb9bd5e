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

TEST(TellingParts, EachFolderKeepsWhereItPartsFromItsNearestNeighbours) {
    struct Case {
        const char* name;
        std::vector<QString> paths;
        std::vector<PathParts> telling;
    };
    const Case cases[] = {
        {"apart at the head, alike at the end",
         {QStringLiteral("/etc/systemd/system"), QStringLiteral("/usr/lib/systemd/system")},
         {{0}, {0, 1}}},
        {"alike at the head, apart at the end",
         {QStringLiteral("/etc/systemd/system"), QStringLiteral("/etc/systemd/user")},
         {{2}, {2}}},
        {"one goes on from the other",
         {QStringLiteral("/usr/share"), QStringLiteral("/usr/share/applications")},
         {{1}, {2}}},
        {"equal ones tell nothing", {QStringLiteral("~/.config"), QStringLiteral("~/.config")}, {{}, {}}},
        {"one alone tells nothing", {QStringLiteral("/usr/lib/systemd/system")}, {{}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tellingParts(c.paths), c.telling);
    }
}

// The places of startup items and of apps of no store, as their location
// column shows them: cut at their start they read alike ("…emd/system",
// "…share/applications"); cut keeping what tells them apart, they never do
// while that fits, however narrow the column.
TEST(TellingParts, PlacesCutKeepingWhatTellsThemApartNeverReadAlike) {
    const Measured m;
    const std::vector<std::vector<QString>> lists{
        {QStringLiteral("~/.config/autostart"), QStringLiteral("~/.config/systemd/user"),
         QStringLiteral("/etc/xdg/autostart"), QStringLiteral("/etc/systemd/user"), QStringLiteral("/etc/systemd/system"),
         QStringLiteral("/usr/lib/systemd/user"), QStringLiteral("/usr/lib/systemd/system")},
        {QStringLiteral("~/.local/share/applications"), QStringLiteral("/usr/local/share/applications"),
         QStringLiteral("/usr/share/applications"), QStringLiteral("~/Applications"),
         QStringLiteral("~/Applications/Ledgerly"), QStringLiteral("/opt/ledgerly/share/applications")},
    };
    // The location column's least width.
    constexpr int least = 95;
    for (const auto& paths : lists) {
        SCOPED_TRACE(paths.front().toStdString());
        const auto telling = tellingParts(paths);
        int widest = 0;
        for (const auto& path : paths) widest = std::max(widest, m.width(path));
        for (int room = widest; room >= least; --room) {
            std::set<QString> shown;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const QString text = elidePath(m.metrics, paths[i], room, telling[i]);
                EXPECT_LE(m.width(text), room) << text.toStdString();
                shown.insert(text);
            }
            EXPECT_EQ(shown.size(), paths.size()) << "two read alike at " << room << ": " << [&] { std::string all; for (const auto& t : shown) all += t.toStdString() + " | "; return all; }();
        }
        // Cut at the start, two of them read alike there.
        std::set<QString> cutAtStart;
        for (const auto& path : paths) cutAtStart.insert(m.metrics.elidedText(path, Qt::ElideLeft, least));
        EXPECT_LT(cutAtStart.size(), paths.size());
    }
}
