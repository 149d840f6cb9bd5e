#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"

#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>

using namespace orvo;
namespace fs = std::filesystem;
using platform::Bitmap;
using platform::FeaturePrint;

namespace {

const fs::path images = fs::path(ORVO_FIXTURES) / "Images";

// Prints are points; the distance is the Euclidean one, counted. Declared metric
// or not, so the same prints can go through the index and pair by pair.
class PointPrinter final : public platform::FeaturePrinter {
public:
    explicit PointPrinter(bool metric = true) : metric_(metric) {}

    std::map<const Bitmap*, std::vector<float>> points; // by the thumbnail handed out
    mutable std::atomic<int64_t> calls{0};

    std::optional<FeaturePrint> print(const Bitmap& image) const override {
        auto found = points.find(&image);
        if (found == points.end()) return std::nullopt;
        return FeaturePrint{found->second};
    }
    std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) const override {
        ++calls;
        double sum = 0;
        for (std::size_t i = 0; i < a.values.size(); ++i)
            sum += (double(a.values[i]) - b.values[i]) * (double(a.values[i]) - b.values[i]);
        return float(std::sqrt(sum));
    }
    bool isMetric() const override { return metric_; }

private:
    bool metric_;
};

// Image files by path: their stored size and where their print lies. Records
// every file whose header was read.
struct FakeImages {
    struct Photo {
        int64_t width = 1000;
        int64_t height = 800;
        float at = 0;
    };
    std::map<std::string, Photo> photos;
    std::map<std::string, std::shared_ptr<const Bitmap>> thumbnails;
    std::shared_ptr<PointPrinter> printer = std::make_shared<PointPrinter>();
    mutable std::mutex lock;
    mutable std::set<std::string> opened;

    void add(const fs::path& file, Photo photo) {
        photos[file.filename().string()] = photo;
        auto bitmap = std::make_shared<Bitmap>(Bitmap{4, 4, std::vector<uint8_t>(64, 128)});
        printer->points[bitmap.get()] = {photo.at};
        thumbnails[file.filename().string()] = bitmap;
    }

    ImageFiles files() const {
        return ImageFiles{
            .pixelSize = [this](const URL& url) -> std::optional<platform::ImagePixelSize> {
                std::lock_guard guard(lock);
                opened.insert(url.filename().string());
                auto found = photos.find(url.filename().string());
                if (found == photos.end()) return std::nullopt;
                return platform::ImagePixelSize{found->second.width, found->second.height};
            },
            .thumbnail = [this](const URL& url, int64_t) -> std::shared_ptr<const Bitmap> {
                auto found = thumbnails.find(url.filename().string());
                return found == thumbnails.end() ? nullptr : found->second;
            }};
    }
};

struct Fixture {
    test::TempFolder tmp;
    URL photos = tmp.folder("Photos");
    FakeImages fake;
    test::FakeFileFacts facts;

    URL put(const std::string& name, FakeImages::Photo photo, const std::string& content = "") {
        auto file = tmp.write(fs::path("Photos") / name, content.empty() ? name : content);
        fake.add(file, photo);
        return file;
    }
    ScanResult run(SimilarStrictness strictness = SimilarStrictness::normal, unsigned threads = 2) const {
        SimilarPhotosScanner scanner(SimilarPhotosOptions{strictness}, fake.printer, fake.files(), facts.layer(),
                                     threads);
        return ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope({photos}), Exclusions({}, {}, photos));
    }
};

// The sets of a result as sorted file names, each set sorted.
std::set<std::set<std::string>> setsOf(const ScanResult& result) {
    std::map<std::string, std::set<std::string>> byGroup;
    for (const auto& item : result.items) byGroup[item.copyGroup.value_or("")].insert(item.url.filename().string());
    std::set<std::set<std::string>> out;
    for (auto& [group, names] : byGroup) out.insert(names);
    return out;
}

int64_t countOf(const ScanResult& result, ScanCount kind) {
    auto found = result.counts.find(kind);
    return found == result.counts.end() ? 0 : found->second;
}

} // namespace

TEST(SimilarPhotosScanner, SetsAreChainsWithinTheThreshold) {
    using Sets = std::set<std::set<std::string>>;
    struct Case {
        std::string what;
        std::vector<float> at; // photos a.jpg, b.jpg, ... in order
        SimilarStrictness strictness;
        Sets expected;
    };
    const Case cases[] = {
        {"a chain: a-b and b-c close, a-c not", {0, 0.4f, 0.8f}, SimilarStrictness::normal, {{"a.jpg", "b.jpg", "c.jpg"}}},
        {"exactly the strict threshold joins", {0, 0.2f}, SimilarStrictness::strict, {{"a.jpg", "b.jpg"}}},
        {"exactly the loose threshold joins", {0, 0.6f}, SimilarStrictness::loose, {{"a.jpg", "b.jpg"}}},
        {"0.25 apart: strict keeps them apart", {0, 0.25f}, SimilarStrictness::strict, {}},
        {"0.25 apart: normal joins them", {0, 0.25f}, SimilarStrictness::normal, {{"a.jpg", "b.jpg"}}},
        {"just past the threshold", {0, 0.41f}, SimilarStrictness::normal, {}},
        {"two sets and a loner", {0, 0.1f, 5, 5.3f, 9}, SimilarStrictness::normal,
         {{"a.jpg", "b.jpg"}, {"c.jpg", "d.jpg"}}},
        {"a single photo", {0}, SimilarStrictness::loose, {}},
    };
    for (const auto& c : cases) {
        for (bool metric : {true, false}) {
            Fixture f;
            f.fake.printer = std::make_shared<PointPrinter>(metric);
            for (std::size_t k = 0; k < c.at.size(); ++k)
                f.put(std::string(1, char('a' + k)) + ".jpg", {.at = c.at[k]});
            auto result = f.run(c.strictness);
            EXPECT_EQ(setsOf(result), c.expected) << c.what << (metric ? " (indexed)" : " (pair by pair)");
        }
    }
}

// The index must give exactly the sets of comparing every pair, while measuring
// far fewer pairs: 5000 prints, a thousand scenes of five near copies each, in
// eight dimensions.
TEST(SimilarPhotosScanner, IndexedSetsEqualEveryPairAndAreNotQuadratic) {
    std::mt19937 random(30);
    std::normal_distribution<float> scene(0, 1), copy(0, 0.04f);
    std::vector<FeaturePrint> prints;
    for (int s = 0; s < 1000; ++s) {
        std::vector<float> centre(8);
        for (auto& v : centre) v = scene(random);
        for (int c = 0; c < 5; ++c) {
            FeaturePrint p{centre};
            for (auto& v : p.values) v += copy(random);
            prints.push_back(std::move(p));
        }
    }
    std::shuffle(prints.begin(), prints.end(), random);
    std::vector<const FeaturePrint*> pointers;
    for (const auto& p : prints) pointers.push_back(&p);

    for (auto strictness : {SimilarStrictness::strict, SimilarStrictness::normal, SimilarStrictness::loose}) {
        const float t = SimilarPhotosScanner::threshold(strictness);
        PointPrinter indexed(true), everyPair(false);
        const auto expected = SimilarPhotosScanner::similarSets(pointers, t, everyPair);
        const auto sets = SimilarPhotosScanner::similarSets(pointers, t, indexed);
        EXPECT_EQ(sets, expected) << t;
        EXPECT_LT(indexed.calls.load(), everyPair.calls.load() / 4) << t;
        EXPECT_GT(expected.size(), 100u) << t; // the case is not trivial
    }
}

namespace {

// Prints of several views, each `side` values; views are points apart by the
// Euclidean distance, and two prints are as far apart as the whole (first view)
// of either from the nearest view of the other. Declared metric or not.
class ViewPrinter final : public platform::FeaturePrinter {
public:
    ViewPrinter(bool metric, std::size_t side) : metric_(metric), side_(side) {}
    mutable std::atomic<int64_t> calls{0};

    std::optional<FeaturePrint> print(const Bitmap&) const override { return std::nullopt; }
    std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) const override {
        float least = *viewDistance(a, 0, b, 0);
        for (std::size_t v = 1; v < views(a); ++v) least = std::min(least, *viewDistance(a, v, b, 0));
        for (std::size_t v = 1; v < views(b); ++v) least = std::min(least, *viewDistance(a, 0, b, v));
        return least;
    }
    bool isMetric() const override { return metric_; }
    std::size_t views(const FeaturePrint& p) const override { return p.values.size() / side_; }
    std::optional<float> viewDistance(const FeaturePrint& a, std::size_t va, const FeaturePrint& b,
                                      std::size_t vb) const override {
        ++calls;
        double sum = 0;
        for (std::size_t i = 0; i < side_; ++i) {
            const double d = double(a.values[va * side_ + i]) - b.values[vb * side_ + i];
            sum += d * d;
        }
        return float(std::sqrt(sum));
    }

private:
    bool metric_;
    std::size_t side_;
};

} // namespace

// Cropped copies whose whole picture is far from their original's and near only
// one of its parts: the index over views finds exactly the sets of measuring
// every pair, from whichever side the view lies, and still measures far fewer.
TEST(SimilarPhotosScanner, IndexedViewsEqualEveryPair) {
    constexpr std::size_t side = 8, views = 4;
    std::mt19937 random(31);
    std::normal_distribution<float> spread(0, 2), copy(0, 0.03f);
    std::uniform_int_distribution<std::size_t> part(1, views - 1);
    std::vector<FeaturePrint> prints;
    for (int s = 0; s < 300; ++s) {
        FeaturePrint original;
        for (std::size_t i = 0; i < side * views; ++i) original.values.push_back(spread(random));
        prints.push_back(original);
        // A plain near copy, and a crop: its whole is one part of the original,
        // its own parts something else.
        FeaturePrint plain = original;
        for (auto& v : plain.values) v += copy(random);
        prints.push_back(std::move(plain));
        FeaturePrint crop;
        const std::size_t kept = part(random);
        for (std::size_t i = 0; i < side; ++i) crop.values.push_back(original.values[kept * side + i] + copy(random));
        for (std::size_t i = side; i < side * views; ++i) crop.values.push_back(spread(random));
        prints.push_back(std::move(crop));
    }
    std::shuffle(prints.begin(), prints.end(), random);
    std::vector<const FeaturePrint*> pointers;
    for (const auto& p : prints) pointers.push_back(&p);

    for (auto strictness : {SimilarStrictness::strict, SimilarStrictness::normal, SimilarStrictness::loose}) {
        const float t = SimilarPhotosScanner::threshold(strictness);
        ViewPrinter indexed(true, side), everyPair(false, side);
        const auto expected = SimilarPhotosScanner::similarSets(pointers, t, everyPair);
        const auto sets = SimilarPhotosScanner::similarSets(pointers, t, indexed);
        EXPECT_EQ(sets, expected) << t;
        EXPECT_LT(indexed.calls.load(), everyPair.calls.load() / 2) << t;
        EXPECT_EQ(SimilarPhotosScanner::similarSets(pointers, t, indexed, 4), expected) << t << " on four threads";
        std::size_t threes = 0;
        for (const auto& set : expected) threes += set.size() == 3;
        EXPECT_GT(threes, 250u) << t; // the crops joined their originals
    }
}

TEST(SimilarPhotosScanner, SmallImagesAndCloudPlaceholders) {
    Fixture f;
    f.put("narrow.jpg", {.width = 127, .height = 4000, .at = 0});
    f.put("low.png", {.width = 4000, .height = 127, .at = 0});
    f.put("square.jpg", {.width = 128, .height = 128, .at = 0});
    f.put("big.jpg", {.width = 2000, .height = 1500, .at = 0.1f});
    auto cloud = f.put("cloud.heic", {.at = 0});
    f.facts.dataless.insert(cloud.string());
    f.tmp.write("Photos/notes.txt", "not a photo");
    auto result = f.run();
    EXPECT_EQ(setsOf(result), (std::set<std::set<std::string>>{{"big.jpg", "square.jpg"}}));
    EXPECT_EQ(countOf(result, ScanCount::smallImagesSkipped), 2);
    EXPECT_EQ(countOf(result, ScanCount::cloudPlaceholdersSkipped), 1);
    EXPECT_EQ(countOf(result, ScanCount::notCompared), 0);
    EXPECT_FALSE(f.fake.opened.contains("cloud.heic"));
    EXPECT_FALSE(f.fake.opened.contains("notes.txt"));
}

TEST(SimilarPhotosScanner, ImagesPastTheLimitAreCountedAndNeverOpened) {
    Fixture f;
    const int total = SimilarPhotosOptions::maxImages + 1;
    // All of them small: those that turn out small still use up places.
    for (int k = 0; k < total; ++k) f.put("p" + std::to_string(k) + ".jpg", {.width = 100, .height = 100});
    auto result = f.run();
    EXPECT_EQ(countOf(result, ScanCount::notCompared), 1);
    EXPECT_EQ(countOf(result, ScanCount::smallImagesSkipped), SimilarPhotosOptions::maxImages);
    EXPECT_EQ(f.fake.opened.size(), std::size_t(SimilarPhotosOptions::maxImages));
    EXPECT_TRUE(result.items.empty());
}

TEST(SimilarPhotosScanner, KeeperAndBlurryMarks) {
    using Member = SimilarPhotosScanner::Member;
    struct Case {
        std::string what;
        std::vector<Member> members;
        std::size_t keeper;
        std::vector<bool> blurry;
    };
    const Case cases[] = {
        {"half the best sharpness is not blurry; just under is",
         {{100, 1000, 1000}, {49, 1000, 1000}, {50, 1000, 1000}},
         0,
         {false, true, false}},
        {"a much smaller photo is not called blurry",
         {{100, 1000, 1000}, {10, 700, 700}, {10, 708, 708}},
         0,
         {false, false, true}},
        {"no sharpness at all: nobody is blurry, the most pixels keep",
         {{0, 100, 100}, {0, 300, 200}, {0, 200, 200}},
         1,
         {false, false, false}},
        {"equal scores: the first found keeps", {{5, 400, 300}, {5, 300, 400}}, 0, {false, false}},
        {"sharpness up to 1 counts as 1: the bigger keeper is also blurry", {{0.5, 2000, 2000}, {1.5, 1500, 1500}},
         0, {true, false}},
    };
    for (const auto& c : cases) {
        auto marks = SimilarPhotosScanner::marks(c.members);
        EXPECT_EQ(marks.keeper, c.keeper) << c.what;
        EXPECT_EQ(marks.blurry, c.blurry) << c.what;
    }
    auto marks = SimilarPhotosScanner::marks({{0.5, 2000, 2000}, {1.5, 1500, 1500}});
    EXPECT_EQ(marks.scores, (std::vector<double>{4'000'000, 1.5 * 2'250'000}));
}

TEST(SimilarPhotosScanner, ItemsOfASet) {
    Fixture f;
    // Two byte-identical photos, and one of the same size with other bytes.
    f.put("IMG_1.jpg", {.width = 4032, .height = 3024, .at = 0}, "same bytes!");
    f.put("IMG_2.jpg", {.width = 4000, .height = 3000, .at = 0.05f}, "same bytes!");
    f.put("IMG_3.jpg", {.width = 4000, .height = 3000, .at = 0.1f}, "other bytes");
    f.put("small.jpg", {.width = 640, .height = 480, .at = 0.1f}, "a smaller copy");
    auto result = f.run();
    ASSERT_EQ(result.items.size(), 4u);
    std::map<std::string, ScanItem> byName;
    for (const auto& item : result.items) byName[item.url.filename().string()] = item;

    const auto& keeper = byName["IMG_1.jpg"];
    ASSERT_TRUE(keeper.copyGroup);
    EXPECT_TRUE(std::regex_match(*keeper.copyGroup, std::regex("similar:[0-9a-f]{16}")));
    for (const auto& [name, item] : byName) {
        EXPECT_EQ(item.copyGroup, keeper.copyGroup) << name;
        EXPECT_EQ(item.reason, "Looks like 3 other photos in this set.") << name;
    }
    EXPECT_EQ(keeper.tags.at("dimensions"), "4032 \u00d7 3024");
    EXPECT_EQ(std::stod(keeper.tags.at("score")), 4032.0 * 3024.0); // sharpness 0 counts as 1
    EXPECT_EQ(byName["small.jpg"].tags.at("dimensions"), "640 \u00d7 480");

    // The most pixels keep (no sharpness here); identical copies carry their digest.
    EXPECT_EQ(keeper.badge, std::string(S::badgeSuggested) + " \u00b7 " + std::string(S::badgeIdenticalCopy));
    EXPECT_EQ(byName["IMG_2.jpg"].badge, std::string(S::badgeIdenticalCopy));
    ASSERT_TRUE(keeper.contentHash);
    EXPECT_EQ(keeper.contentHash->size(), 64u);
    EXPECT_EQ(byName["IMG_2.jpg"].contentHash, keeper.contentHash);
    EXPECT_EQ(byName["IMG_3.jpg"].badge, std::nullopt);
    EXPECT_EQ(byName["IMG_3.jpg"].contentHash, std::nullopt);
    EXPECT_EQ(byName["small.jpg"].badge, std::nullopt);
}

// The results as the tool's session reviews them: the recommendation score is
// the "score" tag read back as a number.
static ReviewModel reviewOf(const ScanResult& result) {
    return ReviewModel(result, SizeMeasure::onDisk, [](const ScanItem& item) {
        auto score = item.tags.find("score");
        return score == item.tags.end() ? 0.0 : std::stod(score->second);
    });
}

// Byte-identical photos score alike. The photo badged "suggested to keep" is
// the one "Keep the Suggested Photo" keeps, whatever order the walk found them in.
TEST(SimilarPhotosScanner, TheSuggestedPhotoIsTheOneTheKeepRuleKeeps) {
    const std::vector<std::vector<std::string>> sets{
        {"Wine_by_Someone.jpg", "wine-copy.jpg"}, {"b.jpg", "a.jpg"}, {"IMG_0002.jpg", "IMG_0001.jpg", "IMG_0010.jpg"},
        {"zebra.jpg", "Apple.jpg", "mango.jpg"},  {"x2.jpg", "x1.jpg"},
    };
    for (const auto& names : sets) {
        SCOPED_TRACE(names.front());
        Fixture f;
        for (const auto& name : names) f.put(name, {.at = 0}, "the same bytes");
        const auto result = f.run();
        ASSERT_EQ(result.items.size(), names.size());
        std::vector<std::string> badged;
        for (const auto& item : result.items)
            if (item.badge && item.badge->find(S::badgeSuggested) != std::string::npos)
                badged.push_back(item.url.filename().string());
        auto review = reviewOf(result);
        const auto kept = review.keeper(KeepRule::recommended(), result.items);
        ASSERT_TRUE(kept);
        EXPECT_EQ(badged, std::vector<std::string>{kept->url.filename().string()});
    }
}

// An original, its copy, and a second link to the copy: the two links are
// marked linked, the photo badged is the one kept, and the set frees what
// removing the others frees: one file's blocks, whichever photo stays; the
// footer and the confirmation sheet say the same.
TEST(SimilarPhotosScanner, AHardLinkIsOneFileAndFreesItsSizeOnce) {
    Fixture f;
    f.put("Wine_by_Someone.jpg", {.at = 0}, "the same bytes");
    const URL copy = f.put("wine-copy.jpg", {.at = 0}, "the same bytes");
    const URL link = f.photos / "wine-hardlink.jpg";
    fs::create_hard_link(copy, link);
    f.fake.add(link, {.at = 0});
    const auto result = f.run();
    ASSERT_EQ(result.items.size(), 3u);
    std::map<std::string, ScanItem> byName;
    for (const auto& item : result.items) byName[item.url.filename().string()] = item;
    EXPECT_EQ(byName["Wine_by_Someone.jpg"].sharing, std::nullopt);
    EXPECT_EQ(byName["wine-copy.jpg"].sharing, StorageSharing::hardLinked);
    EXPECT_EQ(byName["wine-hardlink.jpg"].sharing, StorageSharing::hardLinked);
    EXPECT_EQ(byName["wine-copy.jpg"].tags.at("links"), "2");
    EXPECT_EQ(byName["wine-copy.jpg"].tags.at("file"), byName["wine-hardlink.jpg"].tags.at("file"));
    const int64_t one = byName["wine-copy.jpg"].allocatedSize;
    ASSERT_GT(one, 0);

    auto review = reviewOf(result);
    const auto groups = review.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(review.freed(groups[0]), one);
    review.apply(KeepRule::recommended(), groups);
    ASSERT_EQ(review.selectedCount(), 2u);
    for (const auto& item : result.items) {
        const bool suggested = item.badge && item.badge->find(S::badgeSuggested) != std::string::npos;
        EXPECT_EQ(review.selection().contains(item.url), !suggested) << item.url;
    }
    EXPECT_EQ(review.selectedSize(), one);
    ConfirmationPlan plan;
    for (const auto& item : review.selectedItems()) plan.toTrash.push_back({item, Destination::trash, false});
    EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), one);
}

// A folder mounted a second time shows one photo under two paths with one
// link, one entry of one folder (the file facts say so; OneFileTwoPaths mounts
// for real). A move by either path takes the photo from both: one path ticked
// frees it in the footer and the sheet, both free it once.
TEST(SimilarPhotosScanner, APhotoUnderTwoMountedPathsFreesItsSizeOnceByEitherPath) {
    Fixture f;
    const URL old = f.put("old/talk.jpg", {.at = 0}, "the same bytes");
    const URL mirror = f.put("mirror/talk.jpg", {.at = 0}, "the same bytes");
    f.facts.sameFileAs[mirror.native()] = old.native();
    f.facts.sameFileAs[mirror.parent_path().native()] = old.parent_path().native();
    const auto result = f.run();
    ASSERT_EQ(result.items.size(), 2u);
    const int64_t size = result.items[0].allocatedSize;
    ASSERT_GT(size, 0);
    for (const auto& [ticked, freed] : std::vector<std::pair<std::vector<URL>, int64_t>>{
             {{old}, size}, {{mirror}, size}, {{old, mirror}, size}}) {
        auto review = reviewOf(result);
        review.allowAllCopies(*result.items[0].copyGroup);
        for (const auto& url : ticked) EXPECT_EQ(review.select(url), std::nullopt);
        EXPECT_EQ(review.selectedSize(), freed) << ticked.size();
        ConfirmationPlan plan;
        for (const auto& item : review.selectedItems()) plan.toTrash.push_back({item, Destination::trash, false});
        EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), freed) << ticked.size();
    }
}

TEST(SimilarPhotosScanner, SetIDDependsOnlyOnThePaths) {
    const std::string id = SimilarPhotosScanner::setID({"/p/b.jpg", "/p/a.jpg", "/p/c.jpg"});
    EXPECT_TRUE(std::regex_match(id, std::regex("similar:[0-9a-f]{16}")));
    EXPECT_EQ(SimilarPhotosScanner::setID({"/p/c.jpg", "/p/a.jpg", "/p/b.jpg"}), id);
    EXPECT_NE(SimilarPhotosScanner::setID({"/p/a.jpg", "/p/b.jpg"}), id);
    // The separator keeps "a" + "b\x01c" apart from "a\x01b" + "c".
    EXPECT_NE(SimilarPhotosScanner::setID({"/p/a", "/p/b/c"}), SimilarPhotosScanner::setID({"/p/a/b", "/p/c"}));

    // Found in another order (other analysis threads, a renamed folder order), the same id.
    Fixture f;
    f.put("z.jpg", {.at = 0});
    f.put("a.jpg", {.at = 0.1f});
    auto one = f.run(SimilarStrictness::normal, 1), many = f.run(SimilarStrictness::normal, 4);
    ASSERT_EQ(one.items.size(), 2u);
    EXPECT_EQ(one.items[0].copyGroup,
              SimilarPhotosScanner::setID({(f.photos / "a.jpg").string(), (f.photos / "z.jpg").string()}));
    EXPECT_EQ(many.items[0].copyGroup, one.items[0].copyGroup);
}

TEST(SimilarPhotosScanner, StoppedScanReportsNoSets) {
    Fixture f;
    f.put("a.jpg", {.at = 0});
    f.put("b.jpg", {.at = 0});
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    SimilarPhotosScanner scanner(SimilarPhotosOptions{}, f.fake.printer, f.fake.files(), f.facts.layer(), 1);
    ScanContext context(Scope({f.photos}), Exclusions({}, {}, f.photos));
    EXPECT_THROW(scanner.scan(context), CancellationError);
    EXPECT_TRUE(context.snapshot().items.empty());
}

// Through the real decoder and printer: two copies of one photo and a damaged
// one. The damaged file is passed over without a count; the stored size (not the
// upright one) names the dimensions.
TEST(SimilarPhotosScanner, RealPhotosThroughTheDecoder) {
    test::TempFolder tmp;
    const auto photo = images / "red-left-blue-right-orientation6.jpg";
    fs::copy_file(photo, tmp / "one.jpg");
    fs::copy_file(photo, tmp / "two.jpg");
    const std::string bytes = test::readFile(photo);
    tmp.write("cut.jpg", bytes.substr(0, bytes.size() / 2));
    fs::copy_file(images / "green-30x20.png", tmp / "tiny.png");
    SimilarPhotosScanner scanner(SimilarPhotosOptions{SimilarStrictness::strict});
    auto result = ScanEngine(std::make_shared<ActivityGate>())
                      .run(scanner, Scope({tmp.path()}), Exclusions({}, {}, tmp.path()));
    std::set<std::string> names;
    for (const auto& item : result.items) {
        names.insert(item.url.filename().string());
        EXPECT_EQ(item.tags.at("dimensions"), "1200 \u00d7 600");
        EXPECT_TRUE(item.badge && item.badge->find(S::badgeIdenticalCopy) != std::string::npos);
    }
    EXPECT_EQ(names, (std::set<std::string>{"one.jpg", "two.jpg"}));
    EXPECT_EQ(countOf(result, ScanCount::smallImagesSkipped), 1);
}

TEST(SimilarPhotosScanner, SharpnessMeasuresEdges) {
    auto image = [](int64_t w, int64_t h, auto shade) {
        Bitmap b{w, h, std::vector<uint8_t>(static_cast<std::size_t>(w * h * 4), 255)};
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) b.rgba[static_cast<std::size_t>((y * w + x) * 4 + c)] = shade(x, y);
        return b;
    };
    const auto flat = image(600, 400, [](int64_t, int64_t) { return uint8_t(90); });
    const auto checks = image(1024, 512, [](int64_t x, int64_t y) { return uint8_t(((x / 8 + y / 8) % 2) * 255); });
    const auto soft = image(1024, 512, [](int64_t x, int64_t) { return uint8_t(x / 4); });
    EXPECT_EQ(SimilarPhotosScanner::sharpness(flat), 0);
    EXPECT_GT(SimilarPhotosScanner::sharpness(checks), 100 * SimilarPhotosScanner::sharpness(soft));
    // A picture 2 pixels wide is drawn 3 wide: one inner column, no failure.
    EXPECT_GE(SimilarPhotosScanner::sharpness(image(2, 1000, [](int64_t, int64_t y) { return uint8_t(y % 2 * 255); })),
              0);
    EXPECT_EQ(SimilarPhotosScanner::sharpness(Bitmap{}), 0);
}
