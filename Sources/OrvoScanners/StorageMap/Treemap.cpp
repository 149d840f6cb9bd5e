#include "OrvoScanners/StorageMap/Treemap.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace orvo {

namespace Treemap {

namespace {

// The areas of the row being built, summed in row order, with its extremes.
// Kept as the row grows, so judging one more value costs the same however
// long the row is.
struct RowFigures {
    double sum = 0;
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0;

    RowFigures with(double area) const {
        return {sum + area, std::min(smallest, area), std::max(largest, area)};
    }
};

// How far the row's least square tile is from a square (1 is square);
// infinite for a row that takes no area.
double worstRatio(const RowFigures& row, double side) {
    if (!(row.sum > 0) || !(row.smallest > 0)) return std::numeric_limits<double>::infinity();
    const double side2 = side * side;
    const double sum2 = row.sum * row.sum;
    return std::max(side2 * row.largest / sum2, sum2 / (side2 * row.smallest));
}

} // namespace

std::vector<Rect> layout(const std::vector<double>& values, const Rect& rect) {
    if (values.empty()) return {};
    double total = 0;
    for (double v : values) total += v;
    std::vector<Rect> tiles(values.size());
    if (!(total > 0) || !(rect.width > 0) || !(rect.height > 0)) return tiles;

    const double scale = rect.width * rect.height / total;
    Rect remaining = rect;
    std::vector<std::size_t> row;
    RowFigures figures;

    auto place = [&] {
        const double rowArea = figures.sum;
        if (remaining.width >= remaining.height) {
            const double t = rowArea / std::max(remaining.height, 1.0);
            double y = remaining.y;
            for (std::size_t i : row) {
                const double h = values[i] * scale / std::max(t, 0.0001);
                tiles[i] = Rect{remaining.x, y, t, h};
                y += h;
            }
            remaining = Rect{remaining.x + t, remaining.y, std::max(remaining.width - t, 0.0), remaining.height};
        } else {
            const double t = rowArea / std::max(remaining.width, 1.0);
            double x = remaining.x;
            for (std::size_t i : row) {
                const double w = values[i] * scale / std::max(t, 0.0001);
                tiles[i] = Rect{x, remaining.y, w, t};
                x += w;
            }
            remaining = Rect{remaining.x, remaining.y + t, remaining.width, std::max(remaining.height - t, 0.0)};
        }
        row.clear();
        figures = RowFigures{};
    };

    for (std::size_t i = 0; i < values.size();) {
        if (!(values[i] > 0)) {
            ++i;
            continue;
        }
        const double area = values[i] * scale;
        if (!row.empty()) {
            const double side = std::min(remaining.width, remaining.height);
            const RowFigures grown = figures.with(area);
            // A tie keeps growing the row.
            if (!(worstRatio(grown, side) <= worstRatio(figures, side))) {
                place();
                continue; // the same value starts the next row
            }
            row.push_back(i);
            figures = grown;
        } else {
            row.push_back(i);
            figures = figures.with(area);
        }
        ++i;
    }
    if (!row.empty()) place();
    return tiles;
}

} // namespace Treemap

} // namespace orvo
