#include "Platform/ImageDecoder.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace orvo::platform;
namespace test = orvo::test;
namespace fs = std::filesystem;

namespace {

const fs::path images = fs::path(ORVO_FIXTURES) / "Images";
// 1200 x 600, left half red, right half blue, tagged "rotate 90° clockwise to show".
const fs::path rotatedJPEG = images / "red-left-blue-right-orientation6.jpg";

// Lossy formats: a colour within a few steps of the expected one.
void expectNear(std::array<uint8_t, 4> actual, std::array<uint8_t, 4> expected, const std::string& where) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 8) << where << " channel " << i;
}

} // namespace

TEST(ImageDecoder, PixelSizeAsStored) {
    test::TempFolder tmp;
    struct Case {
        fs::path file;
        std::optional<ImagePixelSize> expected;
    };
    mkfifo((tmp / "pipe.png").c_str(), 0600); // must not block waiting for a writer
    const Case cases[] = {
        {rotatedJPEG, ImagePixelSize{1200, 600}}, // the orientation tag does not swap the stored size
        {images / "green-30x20.png", ImagePixelSize{30, 20}},
        {images / "green-30x20.heic", ImagePixelSize{30, 20}},
        {images / "grey-alpha-4x2.png", ImagePixelSize{4, 2}},
        // Here only ImageMagick's loader reads BMP, and it is not trusted with files from the disk.
        {images / "red-2x2.bmp", std::nullopt},
        {tmp.write("notes.txt", "plain words, not an image\n"), std::nullopt},
        {tmp.write("empty.jpg"), std::nullopt},
        {tmp.folder("Folder.png"), std::nullopt},
        {tmp / "pipe.png", std::nullopt},
        {tmp / "missing.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readImagePixelSize(c.file), c.expected) << c.file;
}

TEST(ImageDecoder, ThumbnailIsUprightAndFits) {
    auto thumb = makeImageThumbnail(rotatedJPEG, 1024);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 512);
    EXPECT_EQ(thumb->height, 1024);
    ASSERT_EQ(thumb->rgba.size(), size_t(512 * 1024 * 4));
    // Turned clockwise: the left (red) half is now on top.
    expectNear(thumb->pixel(256, 100), {255, 0, 0, 255}, "top");
    expectNear(thumb->pixel(256, 900), {0, 0, 255, 255}, "bottom");
}

TEST(ImageDecoder, ThumbnailColoursAndSizes) {
    struct Case {
        fs::path file;
        int64_t maxPixelSize;
        int64_t width, height;
        std::array<uint8_t, 4> colour;
    };
    const Case cases[] = {
        {images / "green-30x20.png", 1024, 30, 20, {10, 200, 30, 255}}, // never enlarged
        {images / "green-30x20.png", 15, 15, 10, {10, 200, 30, 255}},
        {images / "green-30x20.heic", 1024, 30, 20, {10, 200, 30, 255}},
        // The loaders that take a whole file at once, read rather than mapped.
        {images / "green-30x20.webp", 1024, 30, 20, {10, 200, 30, 255}},
        {images / "green-30x20.gif", 1024, 30, 20, {10, 200, 30, 255}},
        {images / "grey-alpha-4x2.png", 1024, 4, 2, {128, 128, 128, 64}},
    };
    for (const auto& c : cases) {
        auto thumb = makeImageThumbnail(c.file, c.maxPixelSize);
        ASSERT_TRUE(thumb) << c.file;
        EXPECT_EQ(thumb->width, c.width) << c.file;
        EXPECT_EQ(thumb->height, c.height) << c.file;
        ASSERT_EQ(thumb->rgba.size(), size_t(c.width * c.height * 4));
        expectNear(thumb->pixel(c.width / 2, c.height / 2), c.colour, c.file.string());
    }
}

TEST(ImageDecoder, NoThumbnailForWhatIsNotAnImage) {
    test::TempFolder tmp;
    EXPECT_FALSE(makeImageThumbnail(tmp.write("notes.txt", "text"), 1024));
    EXPECT_FALSE(makeImageThumbnail(tmp / "missing.png", 1024));
    EXPECT_FALSE(makeImageThumbnail(images / "green-30x20.png", 0));
}

TEST(ImageDecoder, HeadersClaimingHugeSizesAndDamagedDataAreRefusedQuickly) {
    const struct {
        fs::path file;
        bool hasSize; // a truncated image's header is sound; only decoding it fails
    } cases[] = {
        {images / "claims-65535x65535.gif", false}, // 35 bytes asking for 17 GB
        {images / "claims-21503x6666.gif", false},  // 180 bytes asking for 573 MB and seconds
        {images / "truncated-1x10000000.png", false}, // 68 bytes, ten million rows
        {images / "tall-1x100000.png", false},        // whole, but a side beyond the limit
        {images / "truncated-64x64.png", true},       // half of its pixel data
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readImagePixelSize(c.file).has_value(), c.hasSize) << c.file;
        EXPECT_FALSE(makeImageThumbnail(c.file, 1024)) << c.file;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0) << c.file;
    }
}

// Each file is closed with its decode, whatever the format and however it ends.
TEST(ImageDecoder, FilesAreClosed) {
    auto openFiles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openFiles();
    for (int round = 0; round < 10; ++round)
        for (const char* name : {"green-30x20.png", "green-30x20.webp", "green-30x20.gif", "green-30x20.heic",
                                 "truncated-64x64.png", "claims-65535x65535.gif"}) {
            readImagePixelSize(images / name);
            makeImageThumbnail(images / name, 16);
        }
    EXPECT_EQ(openFiles(), before);
}
