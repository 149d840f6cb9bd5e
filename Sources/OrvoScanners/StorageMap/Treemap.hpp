#pragma once
// The squarified treemap layout the storage-map screen draws: rectangles whose
// areas follow the values, kept as close to squares as the order allows.

#include <vector>

namespace orvo {

namespace Treemap {

// A rectangle: minimum corner and size. Its width and height are read as
// given; nothing here normalises a negative size.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One rectangle per value, in the order of the values (which are not sorted).
// A value not above 0 gets the zero rectangle; the others are scaled against
// the total of all values, so negative values make the other tiles together
// larger than `rect`. A remaining strip thinner than 1 is measured as 1, so the
// last tiles may reach past `rect`.
std::vector<Rect> layout(const std::vector<double>& values, const Rect& rect);

} // namespace Treemap

} // namespace orvo
