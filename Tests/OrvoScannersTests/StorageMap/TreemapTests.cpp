/*
 * Checks Treemap::layout, which gives each value a tile whose area is proportional to it, growing
 * a row while the next tile does not worsen the row's worst aspect ratio. Fixed cases pin exact
 * tiles for empty, zero-sized and mixed-sign input, and one pins the floor of 1 used when a
 * leftover strip is thinner than that. A seeded random run requires every layout to equal
 * layoutFromScratch's exactly and each tile's area to match its share of the total.
 */
#include "OrvoScanners/StorageMap/Treemap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace orvo;
using Treemap::Rect;

namespace {

// The method as first written: every candidate row judged from scratch. The
// layout keeps running figures instead; both must place every tile alike.
std::vector<Rect> layoutFromScratch(const std::vector<double>& values, const Rect& rect) {
    if (values.empty()) return {};
    double total = 0;
    for (double v : values) total += v;
    std::vector<Rect> out(values.size());
    // Tiles stay zero-sized when no total is positive or the rectangle has no area, but the vector
    // still holds one entry per value.
    if (!(total > 0) || !(rect.width > 0) || !(rect.height > 0)) return out;
    // Area per unit of value; negative values lower the total, so the positive ones may together
    // cover more than the rectangle.
    const double scale = rect.width * rect.height / total;
    Rect rem = rect;
    std::vector<std::size_t> row;
    auto worst = [&](const std::vector<std::size_t>& r, double side) {
        if (r.empty()) return std::numeric_limits<double>::infinity();
        double s = 0, lo = std::numeric_limits<double>::infinity(), hi = 0;
        for (auto i : r) {
            double a = values[i] * scale;
            s += a;
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        if (!(s > 0) || !(lo > 0)) return std::numeric_limits<double>::infinity();
        // Worst aspect ratio of the row laid along a side of this length, taken from its largest
        // and smallest tiles; lower means squarer.
        return std::max(side * side * hi / (s * s), s * s / (side * side * lo));
    };
    auto place = [&] {
        double area = 0;
        for (auto i : row) area += values[i] * scale;
        // A rectangle at least as wide as tall takes the row as a column at its left edge;
        // otherwise the row becomes a strip along its top.
        if (rem.width >= rem.height) {
            // The thickness divides by at least 1, so a leftover strip thinner than 1 is measured
            // as 1 and the tile can reach past it.
            double t = area / std::max(rem.height, 1.0), y = rem.y;
            for (auto i : row) {
                double h = values[i] * scale / std::max(t, 0.0001);
                out[i] = {rem.x, y, t, h};
                y += h;
            }
            rem = {rem.x + t, rem.y, std::max(rem.width - t, 0.0), rem.height};
        } else {
            double t = area / std::max(rem.width, 1.0), x = rem.x;
            for (auto i : row) {
                double w = values[i] * scale / std::max(t, 0.0001);
                out[i] = {x, rem.y, w, t};
                x += w;
            }
            rem = {rem.x, rem.y + t, rem.width, std::max(rem.height - t, 0.0)};
        }
        row.clear();
    };
    for (std::size_t i = 0; i < values.size();) {
        if (!(values[i] > 0)) {
            ++i;
            continue;
        }
        if (!row.empty()) {
            double side = std::min(rem.width, rem.height);
            auto grown = row;
            grown.push_back(i);
            // A tie still adds. Example: 200x100 with {2,1,1} gives areas 10000, 5000, 5000; {2}
            // alone scores 1 and {2,1} scores 4.5, so {2} becomes a 100x100 column, then {1,1}
            // scores 2 either way and fills two 100x50 tiles.
            if (worst(grown, side) <= worst(row, side)) {
                row.push_back(i);
                ++i;
            } else {
                // The index is not advanced, so the value that did not fit starts the next row.
                place();
            }
        } else {
            row.push_back(i);
            ++i;
        }
    }
    if (!row.empty()) place();
    return out;
}

double area(const Rect& r) { return r.width * r.height; }

} // namespace

TEST(Treemap, FixedLayouts) {
    const Rect zero{};
    const Rect square{0, 0, 100, 100};
    struct Case {
        const char* name;
        std::vector<double> values;
        Rect rect;
        std::vector<Rect> tiles;
    };
    const std::vector<Case> cases = {
        {"no values", {}, square, {}},
        {"all zero", {0, 0}, square, {zero, zero}},
        {"zero width", {1, 2}, {0, 0, 0, 100}, {zero, zero}},
        {"zero height", {1, 2}, {0, 0, 100, 0}, {zero, zero}},
        {"negative total", {-3, 1}, square, {zero, zero}},
        {"one value fills", {7}, {10, 20, 30, 40}, {{10, 20, 30, 40}}},
        {"four equal values", {1, 1, 1, 1}, square, {{0, 0, 50, 50}, {0, 50, 50, 50}, {50, 0, 50, 50}, {50, 50, 50, 50}}},
        // The zero and negative values take no tile but count in the total:
        // the total is 4, so the value 5 covers 5/4 of the rectangle.
        {"zero and negative", {0, 5, -1, 0}, {0, 0, 200, 100}, {zero, {0, 0, 250, 100}, zero, zero}},
        // A wide rectangle puts the first row as a column at the left edge.
        {"wide", {2, 1, 1}, {0, 0, 200, 100}, {{0, 0, 100, 100}, {100, 0, 100, 50}, {100, 50, 100, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Treemap::layout(c.values, c.rect), c.tiles);
    }
}

TEST(Treemap, AThinRemainingStripIsMeasuredAsOneAndMayReachPastTheRectangle) {
    // The first tile leaves a strip 0.5 high along the bottom; the last tile's
    // thickness is worked out against a height of 1, so it is 1 x 1 and reaches
    // past the rectangle.
    const auto tiles = Treemap::layout({199, 1}, {0, 0, 2, 100});
    // Area and total are both 200: the value 199 fills a top strip 2 wide and 99.5 high, and the
    // leftover 2x0.5 is wider than tall, so the thickness is 1/max(0.5,1) = 1 and the tile is 1x1.
    EXPECT_EQ(tiles, (std::vector<Rect>{{0, 0, 2, 99.5}, {0, 99.5, 1, 1}}));
}

TEST(Treemap, MatchesTheFromScratchMethodAndKeepsAreasProportional) {
    std::mt19937_64 random(16);
    for (int round = 0; round < 50; ++round) {
        std::lognormal_distribution<double> sizes(8, 3);
        std::vector<double> values(1 + random() % 400);
        // About one value in ten is zero; the rest are lognormal and floored to at least 1.
        for (auto& v : values) v = random() % 10 == 0 ? 0 : std::floor(1 + sizes(random));
        if (round % 2 == 0) std::sort(values.rbegin(), values.rend());
        const Rect rect{3, 4, 50.0 + double(random() % 1500), 30.0 + double(random() % 900)};

        const auto tiles = Treemap::layout(values, rect);
        // Exact equality, not a tolerance, so any rounding difference between the two methods
        // fails the round.
        ASSERT_EQ(tiles, layoutFromScratch(values, rect)) << "round " << round;

        double total = 0;
        for (double v : values) total += v;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Each tile, zero ones included, must cover its value's share of the rectangle to
            // within a millionth of the rectangle's area.
            EXPECT_NEAR(area(tiles[i]), area(rect) * values[i] / total, 1e-6 * area(rect));
        }
    }
}
