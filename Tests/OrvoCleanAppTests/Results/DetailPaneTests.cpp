// The results screen's detail pane: what it shows of the one highlighted
// finding, the placeholder otherwise, its buttons, an app's related files with
// their tick rules, the explanation section over a fake model, the preview in
// the pane, and the panes' widths at the window's least width. With pictures of
// the pane for the typical kinds of finding.

#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Results/FilePreview.hpp"
#include "OrvoCleanApp/Results/InsightSection.hpp"
#include "OrvoCleanApp/Results/RelatedFiles.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "OrvoScanners/Files/DownloadsScanner.hpp"
#include "Platform/DateText.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/PaneFaults.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <sys/stat.h>

#include <fstream>

using namespace orvo;
using namespace orvo::test;

namespace {

// A tool that reports the given findings and offers the downloads tool's
// rules by source when asked to.
class PaneScanner final : public ModuleScanner {
public:
    // The default id doubles as the module id, and name() turns it into "Tool junk", which the
    // explanation test later looks for inside the prompt the pane builds.
    std::string id = "junk";
    std::vector<ScanItem> items;
    // When set, ignorableSources hands each item to a DownloadsScanner with default options, so
    // the pane gets that tool's real source rules; when unset it returns an empty list and the
    // pane has no source buttons to build.
    bool downloads = false;

    std::string name() const override { return "Tool " + id; }
    std::string moduleID() const override { return id; }
    // Items go into the context in the order the test listed them, which the related-files test
    // relies on for the order of rows inside a group.
    void scan(ScanContext& context) const override {
        for (const auto& item : items) context.add(item);
    }
    std::vector<SourceRule> ignorableSources(const ScanItem& item) const override {
        return downloads ? DownloadsScanner(DownloadsOptions{}).ignorableSources(item) : std::vector<SourceRule>{};
    }
};

// A model whose replies the test hands out, in any order.
class FakeModel final : public LanguageModel {
public:
    // Turning this off makes the pane behave as if no model exists, hiding the whole explanation
    // section.
    bool available = true;
    // Every question the pane asks is kept here in order, so a test can check what the prompt
    // mentions.
    std::vector<std::string> prompts;
    // The callbacks are never called by the model itself; a test calls pending[i] whenever it
    // likes, which lets it answer late, out of order or after the highlight has moved.
    std::vector<std::function<void(Reply)>> pending;
    bool isAvailable() const override { return available; }
    void respond(const std::string& prompt, std::function<void(Reply)> done) override {
        prompts.push_back(prompt);
        pending.push_back(std::move(done));
    }
};

// The allocated size is the logical size plus 4096, so the two size rows always differ. For
// example, 2'000'000 bytes becomes 2'004'096 on disk, the figure the form test expects.
ScanItem finding(const URL& url, int64_t size) {
    ScanItem item;
    item.url = url;
    item.logicalSize = size;
    item.allocatedSize = size + 4096;
    item.reason = "Listed for a reason.";
    return item;
}

// Each test builds its own recording fakes, so what one test records never leaks into another.
class DetailPaneTest : public WidgetFixture {
protected:
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    // Holds the (rule key, module id) pairs passed to the ignoreSource service, one pair per click
    // on a source button.
    std::vector<std::pair<std::string, std::string>> ignoredSources;
    // Holds the URLs handed to the outside preview service, meaning the pane found nothing it
    // could show itself.
    std::vector<URL> previewedOutside;
    // Preview reads asked for and not yet answered, answered by the test.
    std::vector<std::pair<URL, std::function<void(FilePreview)>>> previewReads;
    // Read only when services() runs, so a test must set it before calling view() for the pane to
    // get a loadPreview service.
    bool panePreviews = false;

    // Wires every service to a recording fake on this fixture. The lambdas capture this, which
    // holds because the fixture outlives every view it makes.
    ResultsServices services() {
        ResultsServices made;
        made.revealer = revealer;
        made.languageModel = model;
        made.ignoreSource = [this](const std::string& key, const std::string& module) {
            ignoredSources.emplace_back(key, module);
        };
        made.preview = [this](const URL& url) { previewedOutside.push_back(url); };
        if (panePreviews)
            made.loadPreview = [this](const URL& url, std::function<void(FilePreview)> done) {
                previewReads.emplace_back(url, std::move(done));
            };
        made.home = home;
        // A fixed clock keeps any date the pane measures against "now" the same on every run.
        made.now = [] { return Date::fromUnix(1'720'000'000); };
        return made;
    }

    // Without a scanner the default one with id "junk" is used. The items are scanned for real
    // through the session, and the phase is checked so a scan that failed is reported here rather
    // than as a puzzling pane state later.
    std::shared_ptr<Session> found(std::vector<ScanItem> items, std::shared_ptr<PaneScanner> scanner = nullptr) {
        if (!scanner) scanner = std::make_shared<PaneScanner>();
        scanner->items = std::move(items);
        auto session = makeSession(scanner);
        // A fresh ignore list in the temp folder means ignoring something in a test writes only
        // there.
        session->setIgnoreList(std::make_shared<IgnoreList>(temp / "ignore.json"));
        scan(session);
        EXPECT_EQ(session->phase(), Session::Phase::results);
        return session;
    }

    // The view is shown and settled before it is returned, so sizes and visibility are already
    // laid out when a test starts asserting. 1180 wide leaves room for all three panes, and the
    // least-width test passes a smaller width.
    std::unique_ptr<ResultsView> view(const std::shared_ptr<Session>& session, int width = 1180) {
        auto made = std::make_unique<ResultsView>(ToolId::junk, session, services());
        made->resize(width, 720);
        made->show();
        settle();
        return made;
    }

    // Highlights the table's rows of these findings, as clicks would.
    static void highlight(ResultsView& view, const std::vector<URL>& urls) {
        // Matching is done by native path string. A URL with no visible row is skipped without
        // complaint, and an empty list clears the highlight, which the insight tests use to move
        // away from a finding.
        QItemSelection selection;
        const auto visible = view.visible();
        for (std::size_t row = 0; row < visible.size(); ++row)
            for (const auto& url : urls)
                if (visible[row].native() == url.native()) {
                    const QModelIndex at = view.tableModel()->index(static_cast<int>(row), 0);
                    selection.select(at, at);
                }
        // ClearAndSelect replaces any earlier highlight rather than adding to it, and Rows widens
        // each chosen cell to its whole row, the way clicking a row would.
        view.table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        settle();
    }

    template <class T = QWidget>
    static T* child(const QWidget& root, const QString& name) {
        return root.findChild<T*>(name);
    }
    // isVisibleTo is measured against root, so the answer does not depend on whether the top-level
    // window is on screen. A name with no widget counts as hidden.
    static bool visible(const QWidget& root, const QString& name) {
        auto* found = root.findChild<QWidget*>(name);
        return found && found->isVisibleTo(&root);
    }
    // A QLabel is tried first and then a QTextEdit. A missing widget yields a marker string
    // instead of a crash, so a failed comparison prints which name was missing.
    static QString text(const QWidget& root, const QString& name) {
        if (auto* label = root.findChild<QLabel*>(name)) return label->text();
        if (auto* edit = root.findChild<QTextEdit*>(name)) return edit->toPlainText();
        return QStringLiteral("<missing %1>").arg(name);
    }
    // Both halves are checked, because the placeholder being visible alone would not catch a form
    // that was still shown beneath it.
    static bool placeholderShown(const ResultsView& view) {
        return visible(*view.detailPane(), "detailPlaceholder") && !visible(*view.detailPane(), "detailForm");
    }
    static void picture(ResultsView& view, const std::string& name) {
        // Settling first lets pending layouts finish, so the saved picture matches what a user
        // would see.
        settle();
        saveScreen(*view.findChild<QWidget*>("detailPane"), name);
    }
};

} // namespace

// MARK: - Choosing what to show

TEST_F(DetailPaneTest, ThePlaceholderStandsForNoneSeveralAndAFindingNoLongerListed) {
    auto session = found({finding(temp / "a.log", 10), finding(temp / "b.log", 20)});
    auto results = view(session);
    auto* placeholder = child<Placeholder>(*results->detailPane(), "detailPlaceholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), qshown(S::details));
    EXPECT_EQ(placeholder->symbol(), "info.circle");

    // Called only after the placeholder's title and symbol have been checked, so the pane is
    // showing before the highlight changes.
    results->setShowDetails(true);
    EXPECT_TRUE(placeholderShown(*results)) << "nothing highlighted";
    highlight(*results, {temp / "a.log", temp / "b.log"});
    EXPECT_TRUE(placeholderShown(*results)) << "two highlighted";
    highlight(*results, {temp / "a.log"});
    EXPECT_FALSE(placeholderShown(*results));
    EXPECT_EQ(text(*results->detailPane(), "detailTitle"), "a.log");
    // Ignored elsewhere: the finding is gone from the review.
    results->ignore({temp / "a.log"}, IgnoreEntry::Kind::exactPath, false);
    settle();
    EXPECT_TRUE(placeholderShown(*results)) << "ignored";
}

TEST_F(DetailPaneTest, TheFormShowsTheFindingsOwnFactsAndLeavesOutWhatItLacks) {
    ScanItem full = finding(temp / "Caches" / "thumbs.db", 2'000'000);
    full.title = "Thumbnail cache";
    full.badge = "regenerated on demand";
    full.created = Date::fromUnix(1'700'000'000);
    full.modified = Date::fromUnix(1'709'674'867);
    full.lastOpened = Date::fromUnix(1'710'000'000);
    full.reason = "Rebuilt by the program that made it.";
    // The related child is larger than its parent, so any size that included it would be plainly
    // wrong. A sum would read 9'008'192 on disk instead of 2'004'096.
    ScanItem child = finding(temp / "Caches" / "thumbs.db" / "part", 7'000'000);
    child.relatedTo = full.url;
    // A finding with size zero and no optional fields, used to check that every optional row hides
    // itself.
    ScanItem bare = finding(temp / "bare.tmp", 0);
    auto session = found({full, child, bare});
    auto results = view(session);
    highlight(*results, {full.url});
    const DetailPane& pane = *results->detailPane();
    EXPECT_EQ(text(pane, "detailTitle"), "Thumbnail cache");
    EXPECT_EQ(text(pane, "detailPath"), QString::fromStdString(full.url.native()));
    EXPECT_EQ(text(pane, "detailBadge"), "regenerated on demand");
    // The item's own sizes, without its related item's.
    EXPECT_EQ(text(pane, "detailSizeOnDisk"), QString::fromStdString(platform::formatByteCount(2'004'096)));
    EXPECT_EQ(text(pane, "detailSize"), QString::fromStdString(platform::formatByteCount(2'000'000)));
    EXPECT_EQ(text(pane, "detailModified"),
              QString::fromStdString(platform::numericDateShortTime(Date::fromUnix(1'709'674'867))));
    for (const char* name : {"detailCreated", "detailModified", "detailLastOpened", "detailBadge"})
        EXPECT_TRUE(visible(pane, name)) << name;
    EXPECT_EQ(text(pane, "detailReason"), "Rebuilt by the program that made it.");

    highlight(*results, {bare.url});
    // With no title set, the pane falls back to the last path component, so "bare.tmp" is shown.
    EXPECT_EQ(text(pane, "detailTitle"), "bare.tmp") << "no title: the last path component";
    EXPECT_EQ(text(pane, "detailPath"), QString::fromStdString(bare.url.native()));
    for (const char* name : {"detailCreated", "detailModified", "detailLastOpened", "detailStorage",
                             "detailFingerprint", "detailBadge", "detailOldestSection", "detailInsideSection",
                             "detailSources", "detailRelated", "detailProtectedSection", "detailSystemSection",
                             "detailLockedSection"})
        EXPECT_FALSE(visible(pane, name)) << name;
    // These rows and buttons appear for every finding, even one that has nothing optional.
    for (const char* name : {"detailSizeOnDisk", "detailSize", "detailReason", "revealInFileManager", "quickLook"})
        EXPECT_TRUE(visible(pane, name)) << name;
}

TEST_F(DetailPaneTest, StorageAndFingerprintRowsFollowTheFinding) {
    // Each case sets the optional sharing and hash of one finding, together with the texts the two
    // rows should show. An empty expected text means the row should be hidden.
    struct Case {
        std::optional<StorageSharing> sharing;
        std::optional<std::string> hash;
        QString storage;     // empty: no row
        QString fingerprint; // empty: no row
    };
    const std::string longHash = "0123456789abcdef0123456789abcdef";
    // The shown fingerprint is the first sixteen characters followed by an ellipsis. The ellipsis
    // is added even when the hash is sixteen characters or shorter, as in the "abc" case. The full
    // hash is kept for the tooltip.
    const Case cases[] = {
        {StorageSharing::hardLinked, longHash, "linked, frees 0 bytes", "0123456789abcdef…"},
        {StorageSharing::sharedStorage, "0123456789abcdef", "shared storage, frees 0 bytes", "0123456789abcdef…"},
        {std::nullopt, "abc", {}, "abc…"},
        {std::nullopt, std::nullopt, {}, {}},
    };
    std::vector<ScanItem> items;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each case gets its own path, copy0 to copy3, so highlighting one never matches another.
        ScanItem item = finding(temp / ("copy" + std::to_string(i)), 100);
        item.sharing = cases[i].sharing;
        item.contentHash = cases[i].hash;
        items.push_back(item);
    }
    auto session = found(items);
    auto results = view(session);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        highlight(*results, {items[i].url});
        const DetailPane& pane = *results->detailPane();
        EXPECT_EQ(visible(pane, "detailStorage"), !cases[i].storage.isEmpty()) << i;
        if (!cases[i].storage.isEmpty()) {
            EXPECT_EQ(text(pane, "detailStorage"), cases[i].storage) << i;
        }
        EXPECT_EQ(visible(pane, "detailFingerprint"), !cases[i].fingerprint.isEmpty()) << i;
        // The check is guarded by the hash rather than the expected text; in this table the two
        // are present or absent together.
        if (cases[i].hash) {
            EXPECT_EQ(text(pane, "detailFingerprint"), cases[i].fingerprint) << i;
            EXPECT_EQ(child<QLabel>(pane, "detailFingerprint")->toolTip(), QString::fromStdString(*cases[i].hash)) << i;
        }
    }
}

TEST_F(DetailPaneTest, ATrashBinShowsItsOldestItemAndWhatItHolds) {
    ScanItem bin = finding(temp / ".local/share/Trash", 9'000);
    // The "oldest" and "contents" tags feed the two trash sections. The contents text keeps its
    // newline when it reaches the label.
    bin.tags = {{"oldest", "12 Mar 2023"}, {"contents", "report.pdf\nphotos (3 items)"}};
    ScanItem other = finding(temp / "other.log", 10);
    auto session = found({bin, other});
    auto results = view(session);
    highlight(*results, {bin.url});
    const DetailPane& pane = *results->detailPane();
    EXPECT_TRUE(visible(pane, "detailOldestSection"));
    EXPECT_EQ(text(pane, "detailOldest"), "12 Mar 2023");
    EXPECT_TRUE(visible(pane, "detailInsideSection"));
    EXPECT_EQ(text(pane, "detailInside"), "report.pdf\nphotos (3 items)");
    picture(*results, "detail-trash-bin");
    // Moving to a finding without those tags must hide both sections again, so the sections are
    // reset for each finding rather than left from the last one.
    highlight(*results, {other.url});
    EXPECT_FALSE(visible(pane, "detailOldestSection"));
    EXPECT_FALSE(visible(pane, "detailInsideSection"));
}

TEST_F(DetailPaneTest, ADownloadOffersToIgnoreItsSourcesSiteFirst) {
    auto scanner = std::make_shared<PaneScanner>();
    // The id becomes the module id that is recorded next to each ignored source key.
    scanner->id = "downloads";
    scanner->downloads = true;
    ScanItem both = finding(temp / "Downloads" / "setup.deb", 50'000'000);
    both.tags = {{"site", "example.org"}, {"app", "Firefox"}};
    ScanItem unknownSite = finding(temp / "Downloads" / "notes.pdf", 1000);
    // The site tag carries the scanner's own unknown-site text, so no site rule can be offered for
    // this download.
    unknownSite.tags = {{"site", std::string(S::downloadsUnknownSite)}, {"app", "Firefox"}};
    auto session = found({both, unknownSite}, scanner);
    auto results = view(session);
    highlight(*results, {both.url});
    const DetailPane& pane = *results->detailPane();
    ASSERT_TRUE(visible(pane, "detailSources"));
    std::vector<QString> buttons;
    for (auto* button : child(pane, "detailSources")->findChildren<QPushButton*>())
        buttons.push_back(button->objectName() + " = " + button->toolTip());
    EXPECT_EQ(buttons, (std::vector<QString>{"site:example.org = " + qshown(S::ignoreDownloadsFrom("example.org")),
                                             "app:Firefox = " + qshown(S::ignoreDownloadsFrom("Firefox"))}));
    picture(*results, "detail-download");
    QTest::mouseClick(child<QPushButton>(pane, "site:example.org"), Qt::LeftButton);
    EXPECT_EQ(ignoredSources, (std::vector<std::pair<std::string, std::string>>{{"site:example.org", "downloads"}}));
    // Ignoring a source only records a rule for later scans; both findings stay in the current
    // review.
    EXPECT_EQ(session->review()->items().size(), 2u) << "the current results stay";

    highlight(*results, {unknownSite.url});
    // Only the app rule is left for the download with an unknown site.
    EXPECT_EQ(child(pane, "detailSources")->findChildren<QPushButton*>().size(), 1u);
    EXPECT_NE(child<QPushButton>(pane, "app:Firefox"), nullptr);
}

TEST_F(DetailPaneTest, ProtectionSystemAndLockShowTheirLabels) {
    ScanItem guarded = finding(temp / "guarded", 1);
    // A locked finding that is also protected shows two separate sections, and the protection
    // reason text is shown as given.
    guarded.safety = SafetyClass::protected_("Opened in the last week");
    guarded.isLocked = true;
    ScanItem system = finding(temp / "system", 1);
    // A system finding shows only the system section; the protected and locked sections must hide
    // after the previous finding showed them.
    system.safety = SafetyClass::system();
    auto session = found({guarded, system});
    auto results = view(session);
    highlight(*results, {guarded.url});
    const DetailPane& pane = *results->detailPane();
    EXPECT_TRUE(visible(pane, "detailProtectedSection"));
    EXPECT_EQ(text(pane, "detailProtected"), "Opened in the last week");
    EXPECT_TRUE(visible(pane, "detailLockedSection")) << "a locked protected finding shows both";
    EXPECT_EQ(text(pane, "detailLocked"), qshown(S::locked));
    EXPECT_FALSE(visible(pane, "detailSystemSection"));
    picture(*results, "detail-protected");
    highlight(*results, {system.url});
    EXPECT_TRUE(visible(pane, "detailSystemSection"));
    EXPECT_EQ(text(pane, "detailSystem"), qshown(S::system));
    EXPECT_FALSE(visible(pane, "detailProtectedSection"));
    EXPECT_FALSE(visible(pane, "detailLockedSection"));
}

// MARK: - Reveal and preview

TEST_F(DetailPaneTest, RevealShowsTheFindingInTheFileManager) {
    auto session = found({finding(temp / "a.log", 10)});
    auto results = view(session);
    highlight(*results, {temp / "a.log"});
    QTest::mouseClick(child<QPushButton>(*results->detailPane(), "revealInFileManager"), Qt::LeftButton);
    // The revealer records one list of paths per call, so this expects exactly one call carrying
    // the single highlighted path.
    EXPECT_EQ(revealer->revealed, (std::vector<std::vector<std::string>>{{(temp / "a.log").native()}}));
    EXPECT_EQ(child<QPushButton>(*results->detailPane(), "revealInFileManager")->toolTip(), qshown(S::revealInFinder));
}

TEST_F(DetailPaneTest, QuickLookPreviewsInThePaneWhatItCanAndOpensTheRestOutside) {
    // Set before found() and view(), so services() installs loadPreview and the pane reads
    // previews itself.
    panePreviews = true;
    auto session = found({finding(temp / "notes.txt", 10), finding(temp / "movie.mov", 10)});
    auto results = view(session);
    highlight(*results, {temp / "notes.txt"});
    DetailPane& pane = *results->detailPane();
    QTest::mouseClick(child<QPushButton>(pane, "quickLook"), Qt::LeftButton);
    ASSERT_EQ(previewReads.size(), 1u);
    EXPECT_EQ(previewReads[0].first, temp / "notes.txt");
    // The quick-look URL goes into the view state as soon as the read is asked for, before any
    // reply comes back.
    EXPECT_EQ(results->state().quickLook, std::optional<URL>(temp / "notes.txt"));
    // A text reply with no image shows in the pane, and nothing is sent to the outside preview.
    previewReads[0].second(FilePreview{FilePreview::Kind::text, {}, "first line\nsecond line"});
    settle();
    EXPECT_TRUE(pane.previewShown());
    EXPECT_EQ(text(pane, "previewText"), "first line\nsecond line");
    EXPECT_TRUE(previewedOutside.empty());
    QTest::mouseClick(child<QToolButton>(pane, "closePreview"), Qt::LeftButton);
    EXPECT_FALSE(pane.previewShown());
    // Closing the preview also clears the quick-look URL in the view state.
    EXPECT_FALSE(results->state().quickLook);

    // Nothing to show here: the desktop's handler opens it.
    highlight(*results, {temp / "movie.mov"});
    QTest::mouseClick(child<QPushButton>(pane, "quickLook"), Qt::LeftButton);
    ASSERT_EQ(previewReads.size(), 2u);
    // A default FilePreview carries nothing the pane can show, so the pane hands the URL to the
    // outside preview and clears the quick-look state.
    previewReads[1].second(FilePreview{});
    EXPECT_EQ(previewedOutside, std::vector<URL>{temp / "movie.mov"});
    EXPECT_FALSE(pane.previewShown());
    EXPECT_FALSE(results->state().quickLook);

    // A read that ends after the highlight moved on shows nothing.
    QTest::mouseClick(child<QPushButton>(pane, "quickLook"), Qt::LeftButton);
    highlight(*results, {temp / "notes.txt"});
    previewReads[2].second(FilePreview{FilePreview::Kind::text, {}, "late"});
    // The late reply is dropped outright. It does not show in the pane and does not reach the
    // outside preview, whose count stays at one.
    EXPECT_FALSE(pane.previewShown());
    EXPECT_EQ(previewedOutside.size(), 1u);
}

TEST_F(DetailPaneTest, APreviewIsReadOnlyFromRegularFilesThatAreImagesOrText) {
    const URL picture = temp / "photo.png";
    // A real 400 by 200 image file, so the read can be checked to keep the image's own size.
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.native())));
    const URL lines = temp / "long.log";
    {
        std::ofstream out(lines);
        // One hundred short lines, more than the text preview is expected to keep.
        for (int i = 1; i <= 100; ++i) out << "line " << i << "\n";
    }
    const URL binary = temp / "blob.dat";
    {
        std::ofstream out(binary, std::ios::binary);
        // The string is built with an explicit length of 5, so the NUL byte inside it reaches the
        // file.
        out << std::string("ab\0cd", 5);
    }
    const URL latin1 = temp / "latin1.txt";
    {
        std::ofstream out(latin1, std::ios::binary);
        out << "caf\xE9\n";
    }
    const URL damaged = temp / "damaged.png";
    {
        std::ofstream out(damaged, std::ios::binary);
        out << "\x89PNG\r\n\x1a\n not really";
    }
    const URL pipe = temp / "pipe";
    // mkfifo makes a named pipe, which is not a regular file. Reading it must give no preview, and
    // the test would hang if the read tried to open it and wait.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    const FilePreview shown = FilePreview::read(picture);
    EXPECT_EQ(shown.kind, FilePreview::Kind::image);
    EXPECT_EQ(shown.image.size(), QSize(400, 200));
    const FilePreview text = FilePreview::read(lines);
    ASSERT_EQ(text.kind, FilePreview::Kind::text);
    // The text is cut so that splitting it on newlines gives exactly FilePreview::textLines parts,
    // starting from the file's first lines.
    EXPECT_EQ(text.text.split('\n').size(), FilePreview::textLines);
    EXPECT_TRUE(text.text.startsWith("line 1\nline 2\n"));
    // A file with a NUL byte, text in another encoding, a broken image, a pipe, a folder and a
    // path that does not exist all give Kind::none.
    for (const URL& url : {binary, latin1, damaged, pipe, URL(temp.path()), temp / "missing.txt"})
        EXPECT_EQ(FilePreview::read(url).kind, FilePreview::Kind::none) << url;
}

// MARK: - Related files

class RelatedFilesTest : public DetailPaneTest {
protected:
    // The app's path is also the relatedTo target of every related file built below.
    URL app = temp / "Applications" / "Editor.AppImage";

    // Only the apps category and the safety class decide whether the related section appears; the
    // badge is just text.
    ScanItem installedApp(SafetyClass safety = SafetyClass::removable()) {
        ScanItem item = finding(app, 90'000'000);
        item.category = AppsScanner::appsCategory;
        item.safety = safety;
        item.badge = "1.2";
        return item;
    }
    // The group name is both the category, shown as the group title, and the folder the file sits
    // in. A strong match is set to include with its parent and gets a matching badge text.
    ScanItem relatedFile(const std::string& name, const std::string& group, bool strong) {
        ScanItem item = finding(temp / group / name, 1'000'000);
        item.relatedTo = app;
        item.category = group;
        item.badge = strong ? "Strong match" : "Weak match";
        item.includeWithParent = strong;
        return item;
    }
    std::shared_ptr<PaneScanner> appsTool() {
        auto scanner = std::make_shared<PaneScanner>();
        scanner->id = "apps";
        return scanner;
    }
    // Each box's object name holds its file's path, so the box order and tick state can be read
    // back as plain file names.
    static std::vector<std::string> boxes(const ResultsView& view, bool onlyTicked = false) {
        std::vector<std::string> out;
        for (QCheckBox* box : view.detailPane()->related()->boxes())
            if (!onlyTicked || box->isChecked()) out.push_back(URL(box->objectName().toStdString()).filename().native());
        return out;
    }
    // Returns true for an empty list as well, since no box disagrees.
    static bool allEnabled(const ResultsView& view, bool enabled) {
        for (QCheckBox* box : view.detailPane()->related()->boxes())
            if (box->isEnabled() != enabled) return false;
        return true;
    }
    // Ticks or unticks the app through the session's review, not through the table, so the pane
    // has to follow review changes it did not cause.
    void tickApp(ResultsView& view, bool on) {
        session(view)->changeReview([&](ReviewModel& review) {
            if (on) review.select(app);
            else review.deselect(app);
        });
        settle();
    }
    static std::shared_ptr<Session> session(ResultsView& view) { return view.session(); }
    // On the box itself: the row is wider than what a click ticks.
    static void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
};

TEST_F(RelatedFilesTest, GroupsAreInPlainTextOrderAndRowsInTheScannersOrder) {
    auto session = found({installedApp(), relatedFile("editor", "Caches", true),
                          relatedFile("editor-settings", "Application Support", true),
                          relatedFile("Editor.conf", "Application Support", false),
                          relatedFile("editor-system", "/Library/Caches", true)},
                         appsTool());
    auto results = view(session);
    highlight(*results, {app});
    RelatedFiles& related = *results->detailPane()->related();
    ASSERT_TRUE(related.isVisibleTo(results.get()));
    // Group titles are sorted as plain text, so "/Library/Caches" comes first: '/' sorts before
    // any letter.
    EXPECT_EQ(related.groupTitles(), (std::vector<QString>{"/Library/Caches", "Application Support", "Caches"}));
    // Within a group, rows keep the scanner's order, so editor-settings comes before Editor.conf.
    // The boxes list runs group by group.
    EXPECT_EQ(boxes(*results), (std::vector<std::string>{"editor-system", "editor-settings", "Editor.conf", "editor"}));
    EXPECT_TRUE(visible(related, "relatedHeader"));
    EXPECT_TRUE(visible(related, "relatedNote"));
    EXPECT_FALSE(visible(related, "noRelated"));
    std::vector<QString> details;
    for (auto* label : related.findChildren<QLabel*>("relatedDetail")) details.push_back(label->text());
    // The first detail belongs to editor-system: its badge, a dot, and its allocated size, which
    // is 1'000'000 plus 4096 from finding().
    EXPECT_EQ(details.front(), "Strong match · " + QString::fromStdString(platform::formatByteCount(1'004'096)));
    // The tooltip is the file's whole path, built here the same way finding() built the URL.
    EXPECT_EQ(related.boxes().front()->toolTip(), QString::fromStdString((temp / "/Library/Caches/editor-system").native()));
}

TEST_F(RelatedFilesTest, StrongMatchesGoWithTheAppWeakOnesOnlyByHand) {
    auto session = found({installedApp(), relatedFile("strong", "Caches", true), relatedFile("weak", "Caches", false)},
                         appsTool());
    auto results = view(session);
    highlight(*results, {app});
    // With the app unticked, no related box is ticked and all are disabled, strong matches
    // included.
    EXPECT_TRUE(boxes(*results, true).empty());
    EXPECT_TRUE(allEnabled(*results, false)) << "the app is not ticked";

    tickApp(*results, true);
    // Ticking the app ticks only the files marked to include with it, so the weak match stays off.
    EXPECT_EQ(boxes(*results, true), std::vector<std::string>{"strong"});
    EXPECT_TRUE(allEnabled(*results, true));
    picture(*results, "detail-app-related-files");

    // Index 1 is the weak file, because rows follow the scanner's order.
    QCheckBox* weak = results->detailPane()->related()->boxes()[1];
    clickBox(weak);
    EXPECT_TRUE(session->review()->selection().contains(temp / "Caches" / "weak"));
    EXPECT_EQ(boxes(*results, true), (std::vector<std::string>{"strong", "weak"}));
    clickBox(weak);
    EXPECT_FALSE(session->review()->selection().contains(temp / "Caches" / "weak"));
    // The weak file is left ticked on purpose, to show that unticking the app clears even a file
    // that was ticked by hand.
    clickBox(weak);

    tickApp(*results, false);
    EXPECT_TRUE(boxes(*results, true).empty()) << "unticking the app unticks them all";
    EXPECT_TRUE(allEnabled(*results, false));
    // Nothing remains selected after the app is unticked, neither the app nor any related file.
    EXPECT_TRUE(session->review()->selection().empty());
}

TEST_F(RelatedFilesTest, ARefusedTickStaysOffWithoutAWord) {
    ScanItem locked = relatedFile("locked", "Caches", false);
    locked.isLocked = true;
    ScanItem bare = relatedFile("bare", "Caches", false);
    bare.badge.reset();
    auto session = found({installedApp(), locked, bare}, appsTool());
    auto results = view(session);
    highlight(*results, {app});
    tickApp(*results, true);
    // Index 0 is the locked file, the first one the scanner reported.
    QCheckBox* box = results->detailPane()->related()->boxes()[0];
    clickBox(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(session->review()->selection().contains(locked.url));
    // The refused tick leaves the box off and the selection unchanged, and no refusal alert is
    // raised.
    EXPECT_FALSE(results->refusalAlert());
    auto details = results->detailPane()->related()->findChildren<QLabel*>("relatedDetail");
    ASSERT_EQ(details.size(), 2);
    // With its badge removed, the second file's detail starts at the separator: the empty badge
    // sits before " · ".
    EXPECT_TRUE(details[1]->text().startsWith(" · ")) << "no badge";
}

TEST_F(RelatedFilesTest, OnlyARemovableInstalledAppHasTheSection) {
    // A protected app and a leftover without an app both lack the related section.
    ScanItem protectedApp = installedApp(SafetyClass::protected_("installed by the system's package manager"));
    ScanItem remnant = finding(temp / ".config" / "gone-app", 10);
    remnant.category = AppsScanner::remnantsCategory;
    auto session = found({protectedApp, remnant}, appsTool());
    auto results = view(session);
    for (const URL& url : {protectedApp.url, remnant.url}) {
        highlight(*results, {url});
        EXPECT_FALSE(visible(*results->detailPane(), "detailRelated")) << url;
    }
    // A removable app with no related files still gets the section, which then shows the empty
    // message and the note.
    auto alone = found({installedApp()}, appsTool());
    auto other = view(alone);
    highlight(*other, {app});
    EXPECT_TRUE(visible(*other->detailPane(), "detailRelated"));
    EXPECT_TRUE(visible(*other->detailPane(), "noRelated"));
    EXPECT_EQ(text(*other->detailPane(), "noRelated"), qshown(S::noRelated));
    EXPECT_TRUE(visible(*other->detailPane(), "relatedNote"));
}

// MARK: - The explanation

TEST_F(DetailPaneTest, TheExplanationIsAbsentWithoutAModel) {
    // With the model unavailable, neither the explanation nor the button to ask for one appears.
    model->available = false;
    auto session = found({finding(temp / "a.log", 10)});
    auto results = view(session);
    highlight(*results, {temp / "a.log"});
    EXPECT_FALSE(visible(*results->detailPane(), "detailInsight"));
    EXPECT_FALSE(visible(*results->detailPane(), "insightAsk"));
    // The live model of this system is such a model.
    EXPECT_FALSE(LanguageModel::live()->isAvailable());
}

TEST_F(DetailPaneTest, AskingShowsProgressThenTheAnswerWithItsNote) {
    auto session = found({finding(temp / "a.log", 10)});
    auto results = view(session);
    highlight(*results, {temp / "a.log"});
    const DetailPane& pane = *results->detailPane();
    ASSERT_TRUE(visible(pane, "insightAsk"));
    EXPECT_EQ(child<QPushButton>(pane, "insightAsk")->text(), qshown(S::insightAsk));
    QTest::mouseClick(child<QPushButton>(pane, "insightAsk"), Qt::LeftButton);
    EXPECT_TRUE(visible(pane, "insightProgress"));
    EXPECT_FALSE(visible(pane, "insightAsk"));
    ASSERT_EQ(model->prompts.size(), 1u);
    // The prompt names both the file and the tool, whose name comes from PaneScanner::name().
    EXPECT_NE(model->prompts[0].find("a.log"), std::string::npos);
    EXPECT_NE(model->prompts[0].find("Tool junk"), std::string::npos);

    // The answer arrives through the stored callback, which is the only way this fake ever
    // replies.
    model->pending[0](LanguageModel::Reply::answer("A log file; safe to remove."));
    EXPECT_FALSE(visible(pane, "insightProgress"));
    EXPECT_EQ(text(pane, "insightAnswer"), "A log file; safe to remove.");
    // The answer can be selected with the mouse, so it can be copied.
    EXPECT_TRUE(child<QLabel>(pane, "insightAnswer")->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(visible(pane, "insightNote"));
    EXPECT_EQ(text(pane, "insightNote"), qshown(S::insightNote));
    EXPECT_FALSE(visible(pane, "insightAsk")) << "answered is final for the finding";
}

TEST_F(DetailPaneTest, AFailureSaysNoAnswerUntilAnotherFindingIsShown) {
    auto session = found({finding(temp / "a.log", 10), finding(temp / "b.log", 20)});
    auto results = view(session);
    highlight(*results, {temp / "a.log"});
    const DetailPane& pane = *results->detailPane();
    QTest::mouseClick(child<QPushButton>(pane, "insightAsk"), Qt::LeftButton);
    model->pending[0](LanguageModel::Reply::failure("The model is busy."));
    EXPECT_TRUE(visible(pane, "insightError"));
    // The failure reason is shown after the fixed "No answer: " prefix, and no button is offered
    // to ask again for the same finding.
    EXPECT_EQ(text(pane, "insightError"), "No answer: The model is busy.");
    EXPECT_FALSE(visible(pane, "insightAsk")) << "no button to try again";

    highlight(*results, {temp / "b.log"});
    // Showing another finding resets the section to its unasked state.
    EXPECT_FALSE(visible(pane, "insightError"));
    EXPECT_TRUE(visible(pane, "insightAsk"));
}

TEST_F(DetailPaneTest, AReplyForThePreviousFindingIsDropped) {
    auto session = found({finding(temp / "a.log", 10), finding(temp / "b.log", 20)});
    auto results = view(session);
    highlight(*results, {temp / "a.log"});
    const DetailPane& pane = *results->detailPane();
    QTest::mouseClick(child<QPushButton>(pane, "insightAsk"), Qt::LeftButton);
    highlight(*results, {temp / "b.log"});
    EXPECT_TRUE(visible(pane, "insightAsk"));
    // This reply is for a.log while b.log is on display. It is dropped and is not kept for later
    // either, as insight()->answer() shows.
    model->pending[0](LanguageModel::Reply::answer("About a.log"));
    EXPECT_FALSE(visible(pane, "insightAnswer"));
    EXPECT_TRUE(visible(pane, "insightAsk"));
    EXPECT_FALSE(results->detailPane()->insight()->answer());

    // Back to the first finding: its old question is not answered there either.
    highlight(*results, {temp / "a.log"});
    QTest::mouseClick(child<QPushButton>(pane, "insightAsk"), Qt::LeftButton);
    // Clearing and then restoring the highlight makes a fresh display of a.log, so the question
    // asked before belongs to an earlier display.
    highlight(*results, {});
    highlight(*results, {temp / "a.log"});
    // pending[1] is that earlier question for the same file. Its failure is dropped, so replies
    // are matched to the question on display, not only to the path.
    model->pending[1](LanguageModel::Reply::failure("late"));
    EXPECT_FALSE(visible(pane, "insightError"));
    EXPECT_TRUE(visible(pane, "insightAsk"));
    // A reply to the question on display is shown.
    QTest::mouseClick(child<QPushButton>(pane, "insightAsk"), Qt::LeftButton);
    // pending[2] is the question asked on the current display, so its answer is shown.
    model->pending[2](LanguageModel::Reply::answer("About a.log, now"));
    EXPECT_EQ(text(pane, "insightAnswer"), "About a.log, now");
}

// MARK: - Room

// At the main window's least width, the results get the window less its
// navigation column; the sidebar and the detail pane keep their least widths
// and the table takes the rest without scrolling sideways: its location, kind
// and date columns give way so that names stay readable beside their sizes.
TEST_F(DetailPaneTest, AtTheLeastWidthThePanesFitAndNamesStayReadable) {
    ScanItem named = finding(temp / "apt-daily-upgrade.service", 10);
    // The longest name among the findings; the wide-window check at the end measures against it.
    ScanItem longer = finding(temp / "systemd-tmpfiles-clean.timer", 20); // 28 characters
    // A finding with every row and section the pane has, its texts long.
    ScanItem full = finding(temp / "an-archive-folder-whose-name-has-no-blank-at-all" / "IMG_2041 (copy).jpg", 30);
    full.badge = "suggested to keep · the largest and least processed copy";
    full.created = Date::fromUnix(1'690'000'000);
    full.modified = Date::fromUnix(1'700'000'000);
    full.lastOpened = Date::fromUnix(1'710'000'000);
    full.sharing = StorageSharing::sharedStorage;
    full.contentHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    full.reason = "Same contents as 3 other files in the chosen locations, which this note explains at some length.";
    full.tags = {{"oldest", "Tuesday, 12 March 2023 at 14:05:33 Central European Standard Time"},
                 {"contents", "a-file-name-without-any-blank-that-goes-on-and-on.tar.gz\nphotos (3 items)"}};
    full.safety = SafetyClass::protected_("Opened in the last week by a program that still holds it open");
    full.isLocked = true;
    // The three short findings are seen first, and full is highlighted only after the narrow
    // layout has been checked with a plain finding.
    auto session = found({named, longer, finding(temp / "other", 5), full});
    auto results = view(session, MainWindow::minimumWidth - 191);
    highlight(*results, {named.url});
    settle();
    ASSERT_TRUE(visible(*results, "detailPane"));
    // The detail pane must keep between 220 and 340 pixels, and the sidebar between 245 and 320,
    // even at this width.
    EXPECT_GE(results->findChild<QWidget*>("detailPane")->width(), 220);
    EXPECT_LE(results->findChild<QWidget*>("detailPane")->width(), 340);
    EXPECT_GE(results->findChild<QWidget*>("sidebarPane")->width(), 245);
    EXPECT_LE(results->findChild<QWidget*>("sidebarPane")->width(), 320);
    // Each name cell draws its whole name.
    QTableView* table = results->table();
    for (int row = 0; row < results->tableModel()->rowCount(); ++row) {
        const QModelIndex at = results->tableModel()->index(row, ItemTableModel::name);
        const ScanItem& item = *results->tableModel()->item(row);
        // Rows with a sharing note are skipped, since that note is never shortened and its markers
        // keep their width, so the name check does not apply to them.
        if (item.sharing) continue; // a sharing note is never shortened, and markers keep their width
        SCOPED_TRACE(item.displayName());
        // nameCellParts lays out the name cell with the table font and the caption font. The name
        // part must carry the whole display name and end inside the cell's rectangle.
        const auto parts = nameCellParts(item, table->visualRect(at), table->font(), textFont(TextStyle::caption));
        const auto name = std::find_if(parts.begin(), parts.end(),
                                       [](const NamePart& part) { return part.kind == NamePart::Kind::name; });
        ASSERT_NE(name, parts.end());
        EXPECT_EQ(name->text.toStdString(), item.displayName());
        EXPECT_LE(name->rect.right(), table->visualRect(at).right());
    }
    // The size column stays shown, since the other columns give way before it.
    EXPECT_FALSE(table->isColumnHidden(ItemTableModel::size));
    EXPECT_FALSE(results->findChild<QScrollArea*>("resultsPanes")->horizontalScrollBar()->isVisible());
    // The header fits the viewport, so the table never scrolls sideways; the outer scroll area is
    // checked separately just above.
    EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
    QWidget& pane = *results->findChild<QWidget*>("detailPane");
    // paneFaults lists the layout faults it finds in the pane; an empty list means none.
    EXPECT_EQ(paneFaults(pane), std::vector<std::string>{});
    highlight(*results, {full.url});
    ASSERT_TRUE(results->detailPane()->shown());
    for (const char* section : {"detailOldestSection", "detailInsideSection", "detailProtectedSection", "detailLockedSection"})
        EXPECT_TRUE(visible(pane, section)) << section;
    // The form and the scroll area around it lay out in turns.
    settle();
    EXPECT_EQ(paneFaults(pane), std::vector<std::string>{});
    picture(*results, "detail-every-row-least-width");
    highlight(*results, {named.url});
    settle();
    saveScreen(*results, "results-detail-least-width");

    // With room again every column comes back, and the name keeps its room.
    results->resize(1400, 720);
    settle();
    // Back at 1400 wide, the hidden columns return, the table gets at least 520 pixels, and the
    // location column at least 95.
    EXPECT_GE(results->table()->width(), 520);
    for (int column : {ItemTableModel::location, ItemTableModel::date, ItemTableModel::kind})
        EXPECT_FALSE(table->isColumnHidden(column)) << column;
    EXPECT_FALSE(table->isColumnHidden(ItemTableModel::location));
    EXPECT_GE(table->columnWidth(ItemTableModel::location), 95);
    const QFontMetrics metrics(table->font());
    // The name column must be at least as wide as the longest name drawn in the table's font.
    EXPECT_GE(table->columnWidth(ItemTableModel::name), metrics.horizontalAdvance(QString::fromStdString(longer.displayName())));
}

// MARK: - Pictures

TEST_F(DetailPaneTest, PicturesOfTheTypicalFindings) {
    ScanItem cache = finding(home / ".cache" / "thumbnails" / "large", 48'000'000);
    cache.reason = "Thumbnails the desktop makes again when it needs them.";
    cache.modified = Date::fromUnix(1'718'000'000);
    cache.created = Date::fromUnix(1'690'000'000);
    cache.badge = "cache";
    ScanItem copy = finding(home / "Pictures" / "2023" / "IMG_2041 (copy).jpg", 3'400'000);
    // The copy and the original share a copy group and storage. The original is made from the copy
    // so the two match in everything except the path.
    copy.copyGroup = "g1";
    copy.sharing = StorageSharing::sharedStorage;
    copy.contentHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    copy.modified = Date::fromUnix(1'700'000'000);
    copy.reason = "Same contents as 1 other file.";
    ScanItem original = copy;
    original.url = home / "Pictures" / "IMG_2041.jpg";
    auto session = found({cache, copy, original});
    auto results = view(session);
    highlight(*results, {cache.url});
    picture(*results, "detail-cache-file");
    highlight(*results, {copy.url});
    picture(*results, "detail-duplicate-shared");
    // Shared storage frees nothing, so the storage row reads "frees 0 bytes".
    EXPECT_EQ(text(*results->detailPane(), "detailStorage"), "shared storage, frees 0 bytes");
}

