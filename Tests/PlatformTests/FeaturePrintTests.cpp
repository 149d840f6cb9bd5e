#include "Platform/FeaturePrint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace orvo::platform;

namespace {

// A made-up photo: soft coloured blobs on a tinted gradient, different for each seed.
Bitmap scene(unsigned seed, int64_t width = 900, int64_t height = 600) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Blob {
        double x, y, radius, r, g, b;
    };
    std::vector<Blob> blobs(7);
    for (auto& blob : blobs) blob = {unit(random), unit(random), 0.05 + 0.2 * unit(random),
                                     255 * unit(random), 255 * unit(random), 255 * unit(random)};
    const double tint[3] = {80 + 100 * unit(random), 80 + 100 * unit(random), 80 + 100 * unit(random)};
    Bitmap image{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width * height * 4), 255)};
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            double rgb[3] = {tint[0] * (0.5 + v / 2), tint[1] * (0.5 + u / 2), tint[2] * (1 - v / 2)};
            for (const auto& blob : blobs) {
                const double d2 = ((u - blob.x) * (u - blob.x) + (v - blob.y) * (v - blob.y)) / (blob.radius * blob.radius);
                const double w = std::exp(-d2);
                rgb[0] = rgb[0] * (1 - w) + blob.r * w;
                rgb[1] = rgb[1] * (1 - w) + blob.g * w;
                rgb[2] = rgb[2] * (1 - w) + blob.b * w;
            }
            for (int c = 0; c < 3; ++c)
                image.rgba[static_cast<std::size_t>((y * width + x) * 4 + c)] = uint8_t(std::clamp(rgb[c], 0.0, 255.0));
        }
    return image;
}

// Each pixel of the result taken from `image` at (sx, sy), bilinearly.
template <class Where>
Bitmap remap(const Bitmap& image, int64_t width, int64_t height, Where where) {
    Bitmap out{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width * height * 4), 255)};
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            auto [sx, sy] = where(double(x), double(y));
            sx = std::clamp(sx, 0.0, double(image.width - 1));
            sy = std::clamp(sy, 0.0, double(image.height - 1));
            const auto x0 = int64_t(sx), y0 = int64_t(sy);
            const auto x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
            const double fx = sx - double(x0), fy = sy - double(y0);
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int64_t px, int64_t py) { return double(image.pixel(px, py)[std::size_t(c)]); };
                const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                     (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out.rgba[static_cast<std::size_t>((y * width + x) * 4 + c)] = uint8_t(std::lround(value));
            }
        }
    return out;
}

Bitmap half(const Bitmap& image) {
    return remap(image, image.width / 2, image.height / 2, [](double x, double y) {
        return std::pair{2 * x + 0.5, 2 * y + 0.5};
    });
}

Bitmap crop8(const Bitmap& image) {
    const double left = 0.04 * image.width, top = 0.04 * image.height;
    return remap(image, int64_t(0.92 * image.width), int64_t(0.92 * image.height),
                 [=](double x, double y) { return std::pair{x + left, y + top}; });
}

// Turned by 2 degrees about the centre and cut to the upright rectangle inside.
Bitmap rotated2(const Bitmap& image) {
    const double angle = 2 * M_PI / 180, c = std::cos(angle), s = std::sin(angle);
    const double scale = 1 / (c + double(image.width) / image.height * s);
    const auto width = int64_t(image.width * scale), height = int64_t(image.height * scale);
    const double cx = image.width / 2.0, cy = image.height / 2.0;
    return remap(image, width, height, [=](double x, double y) {
        const double dx = x - width / 2.0, dy = y - height / 2.0;
        return std::pair{cx + c * dx - s * dy, cy + s * dx + c * dy};
    });
}

Bitmap brighter(Bitmap image) {
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        if (i % 4 != 3) image.rgba[i] = uint8_t(std::min(255.0, std::round(image.rgba[i] * 1.15)));
    return image;
}

// A tenth of the width cut from the left and a tenth of the height from the top.
Bitmap cropCorner(const Bitmap& image) {
    const double left = 0.1 * image.width, top = 0.1 * image.height;
    return remap(image, int64_t(0.9 * image.width), int64_t(0.9 * image.height),
                 [=](double x, double y) { return std::pair{x + left, y + top}; });
}

// 12 % of the width cut from the right only.
Bitmap cropRight(const Bitmap& image) {
    return remap(image, int64_t(0.88 * image.width), image.height, [](double x, double y) { return std::pair{x, y}; });
}

// A warmer white balance: red up, blue down, clipped.
Bitmap warmer(Bitmap image) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = uint8_t(std::min(255.0, std::round(image.rgba[i] * 1.08)));
        image.rgba[i + 2] = uint8_t(std::round(image.rgba[i + 2] * 0.88));
    }
    return image;
}

// A slight blur: three passes of a 3-pixel box each way, close to a gaussian of sigma 1.4.
Bitmap blurred(Bitmap image) {
    for (int pass = 0; pass < 3; ++pass)
        for (bool across : {true, false}) {
            const Bitmap from = image;
            for (int64_t y = 0; y < image.height; ++y)
                for (int64_t x = 0; x < image.width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        int sum = 0;
                        for (int d = -1; d <= 1; ++d) {
                            const int64_t sx = across ? std::clamp(x + d, int64_t(0), image.width - 1) : x;
                            const int64_t sy = across ? y : std::clamp(y + d, int64_t(0), image.height - 1);
                            sum += from.pixel(sx, sy)[std::size_t(c)];
                        }
                        image.rgba[static_cast<std::size_t>((y * image.width + x) * 4 + c)] = uint8_t((sum + 1) / 3);
                    }
        }
    return image;
}

// Noise of a few steps on every channel, as lossy re-encoding leaves.
Bitmap noisy(Bitmap image) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> step(-6, 6);
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        if (i % 4 != 3) image.rgba[i] = uint8_t(std::clamp(image.rgba[i] + step(random), 0, 255));
    return image;
}

float distance(const Bitmap& a, const Bitmap& b) {
    ImageFeaturePrinter printer;
    auto pa = printer.print(a), pb = printer.print(b);
    EXPECT_TRUE(pa && pb);
    EXPECT_EQ(pa->values.size(), ImageFeaturePrinter::length);
    auto d = printer.distance(*pa, *pb);
    EXPECT_TRUE(d);
    // Symmetric, as the index relies on.
    EXPECT_EQ(d, printer.distance(*pb, *pa));
    return d.value_or(-1);
}

} // namespace

// The thresholds of the photo tools are 0.2 (strict), 0.4 (normal) and 0.6
// (loose): near copies must come under the normal one, other pictures stay
// beyond the loose one.
TEST(FeaturePrint, NearCopiesCloseOtherPicturesFar) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Bitmap photo = scene(seed);
        struct Copy {
            const char* what;
            Bitmap image;
        };
        const Copy copies[] = {{"half size", half(photo)},   {"re-encoded", noisy(photo)},
                               {"cropped 8 %", crop8(photo)}, {"15 % brighter", brighter(photo)},
                               {"turned 2°", rotated2(photo)}, {"cropped at a corner", cropCorner(photo)},
                               {"cropped on the right", cropRight(photo)}, {"warmer", warmer(photo)},
                               {"blurred", blurred(photo)}};
        for (const auto& copy : copies) EXPECT_LE(distance(photo, copy.image), 0.4f) << copy.what << " of " << seed;
        EXPECT_EQ(distance(photo, photo), 0);
        for (unsigned other : {11u, 12u, 13u, 14u})
            EXPECT_GT(distance(photo, scene(other)), 0.6f) << seed << " against " << other;
    }
}

// The distance of two prints is the least one between the whole picture of
// either and any view of the other; views of one print are apart from one
// another, and a view past the last or of a foreign print is not measured.
TEST(FeaturePrint, ViewsOfAPrint) {
    ImageFeaturePrinter printer;
    const auto a = printer.print(scene(1)), b = printer.print(cropCorner(scene(1))), c = printer.print(scene(2));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(printer.views(*a), ImageFeaturePrinter::viewCount);
    for (const auto* other : {&*b, &*c}) {
        float least = INFINITY;
        for (std::size_t v = 0; v < ImageFeaturePrinter::viewCount; ++v) {
            least = std::min(least, *printer.viewDistance(*a, 0, *other, v));
            least = std::min(least, *printer.viewDistance(*a, v, *other, 0));
            EXPECT_EQ(printer.viewDistance(*a, v, *other, 0), printer.viewDistance(*other, 0, *a, v));
        }
        EXPECT_EQ(printer.distance(*a, *other), least);
    }
    // The crop meets the part of the whole it kept far closer than the whole.
    EXPECT_LT(*printer.distance(*a, *b), *printer.viewDistance(*a, 0, *b, 0) / 2);
    EXPECT_GT(*printer.viewDistance(*a, 0, *a, 1), 0.05f);
    EXPECT_EQ(printer.viewDistance(*a, ImageFeaturePrinter::viewCount, *b, 0), std::nullopt);
    EXPECT_EQ(printer.viewDistance(*a, 0, FeaturePrint{{1, 2}}, 0), std::nullopt);
    EXPECT_EQ(printer.distance(*a, FeaturePrint{{1, 2}}), std::nullopt);
}

TEST(FeaturePrint, EdgeCases) {
    ImageFeaturePrinter printer;
    EXPECT_EQ(printer.print(Bitmap{}), std::nullopt);
    EXPECT_EQ(printer.print(Bitmap{10, 10, std::vector<uint8_t>(12)}), std::nullopt); // fewer bytes than pixels
    EXPECT_EQ(printer.distance(FeaturePrint{{1, 2}}, FeaturePrint{{1}}), std::nullopt);
    EXPECT_TRUE(printer.isMetric());

    // A flat picture has no shape, and one smaller than the grid still prints.
    const Bitmap grey{3, 2, std::vector<uint8_t>(24, 128)};
    auto flat = printer.print(grey);
    ASSERT_TRUE(flat);
    for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(flat->values[i], 0) << i;

    // Transparent pixels are laid on black.
    Bitmap clear{8, 8, std::vector<uint8_t>(256, 255)};
    for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
    Bitmap black{8, 8, std::vector<uint8_t>(256, 0)};
    for (std::size_t i = 3; i < black.rgba.size(); i += 4) black.rgba[i] = 255;
    EXPECT_EQ(printer.print(clear), printer.print(black));
}

TEST(FeaturePrint, DrawGrey) {
    // Pure red, green, blue and white: their luma.
    const Bitmap colours{4, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
    EXPECT_EQ(drawGrey(colours, 4, 1), (std::vector<uint8_t>{76, 150, 29, 255}));
    // Reduced: each pixel the mean of those it covers.
    EXPECT_EQ(drawGrey(colours, 2, 1), (std::vector<uint8_t>{113, 142}));
    // Enlarged: filtered between pixel centres, the ends held.
    const Bitmap ramp{2, 1, {0, 0, 0, 255, 200, 200, 200, 255}};
    EXPECT_EQ(drawGrey(ramp, 4, 1), (std::vector<uint8_t>{0, 50, 150, 200}));
    // Half-transparent white on black.
    EXPECT_EQ(drawGrey(Bitmap{1, 1, {255, 255, 255, 128}}, 1, 1), (std::vector<uint8_t>{128}));
    EXPECT_EQ(drawGrey(colours, 0, 1), std::nullopt);
    EXPECT_EQ(drawGrey(Bitmap{}, 4, 4), std::nullopt);
}
