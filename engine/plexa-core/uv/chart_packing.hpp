#pragma once
// Packing chart rectangles into one square: MaxRects (Jylänki 2010, "A thousand ways to pack
// the bin") with its maximal free rectangles, five placement rules and a fixed sequence of
// attempts: six chart orders with four rules each, the contact-point rule, then random
// transpositions drawn from Knuth's MMIX generator seeded by the chart count. The first attempt
// that places every chart wins, so equal inputs always give equal placements.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace plexa {

struct ChartPlacement {
    double x = 0.0;  // the chart's own lower-left corner, half the margin already stepped over
    double y = 0.0;
    std::uint8_t rotated = 0;  // 1: a quarter turn, its height along x
    bool operator==(const ChartPlacement&) const = default;
};

using ChartSize = std::pair<double, double>;  // width, height

enum class PackRule : std::uint8_t {
    BestShortSideFit = 0,
    BestLongSideFit = 1,
    BestAreaFit = 2,
    BottomLeft = 3,
    ContactPoint = 4,
};

// One placement per chart in the order of `sizes`, or nothing when no attempt places them all
// in the square of side `side` with `margin` added to each chart's width and height.
std::optional<std::vector<ChartPlacement>> pack_charts_maxrects(std::span<const ChartSize> sizes, double side,
                                                                double margin);

// One attempt: the charts placed in `order` by one rule.
std::optional<std::vector<ChartPlacement>> pack_charts_with_rule(std::span<const ChartSize> sizes,
                                                                 std::span<const std::size_t> order, PackRule rule,
                                                                 double side, double margin);

// The six chart orders (0 … 5) of the attempt sequence.
std::vector<std::size_t> chart_order(std::span<const ChartSize> sizes, int which);

} // namespace plexa
