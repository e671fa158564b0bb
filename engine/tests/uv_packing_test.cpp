// Chart packing: MaxRects placements, the attempt sequence with its fallbacks and their chart
// count limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plexa-core/uv/chart_packing.hpp"

namespace plexa {
namespace {

using Sizes = std::vector<ChartSize>;

// Charts of 0.01 × 0.01 come last in every order and fill gaps, so they raise the chart count
// without changing how the large charts are placed.
Sizes padded(Sizes sizes, std::size_t total) {
    while (sizes.size() < total) sizes.push_back({0.01, 0.01});
    return sizes;
}

bool first_attempts_place(const Sizes& sizes, double side) {
    for (int o = 0; o < 6; ++o)
        for (int rule = 0; rule < 4; ++rule)
            if (pack_charts_with_rule(sizes, chart_order(sizes, o), static_cast<PackRule>(rule), side, 0)) return true;
    return false;
}

// No two charts overlap and each lies inside the square.
::testing::AssertionResult disjoint_inside(const Sizes& sizes, const std::vector<ChartPlacement>& pl, double side) {
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double w = pl[i].rotated ? sizes[i].second : sizes[i].first;
        const double h = pl[i].rotated ? sizes[i].first : sizes[i].second;
        boxes.push_back({pl[i].x, pl[i].y, pl[i].x + w, pl[i].y + h});
        if (pl[i].x < -1e-9 || pl[i].y < -1e-9 || boxes.back().x1 > side + 1e-9 || boxes.back().y1 > side + 1e-9)
            return ::testing::AssertionFailure() << "chart " << i << " leaves the square";
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            if (boxes[i].x0 < boxes[j].x1 - 1e-9 && boxes[j].x0 < boxes[i].x1 - 1e-9 &&
                boxes[i].y0 < boxes[j].y1 - 1e-9 && boxes[j].y0 < boxes[i].y1 - 1e-9)
                return ::testing::AssertionFailure() << "charts " << i << " and " << j << " overlap";
    return ::testing::AssertionSuccess();
}

TEST(ChartPacking, ShortSideFitTurnsTheChartThatFillsTheHeight) {
    // The turned 0.3 × 0.6 leaves no height over above the 1 × 0.4 chart, the unturned one 0.3.
    const Sizes sizes = {{1, 0.4}, {0.6, 0.3}};
    const std::vector<std::size_t> order = {0, 1};
    auto p = pack_charts_with_rule(sizes, order, PackRule::BestShortSideFit, 1, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0].x, 0);
    EXPECT_EQ((*p)[0].y, 0);
    EXPECT_EQ((*p)[0].rotated, 0);
    EXPECT_EQ((*p)[1].x, 0);
    EXPECT_EQ((*p)[1].y, 0.4);
    EXPECT_EQ((*p)[1].rotated, 1);
    // A margin grows every chart by m and steps each corner over m/2.
    const double m = 0.02;
    p = pack_charts_with_rule(sizes, order, PackRule::BestShortSideFit, 1 + 2 * m, m);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ((*p)[0].x, m / 2);
    EXPECT_DOUBLE_EQ((*p)[0].y, m / 2);
    EXPECT_DOUBLE_EQ((*p)[1].x, m / 2);
    EXPECT_DOUBLE_EQ((*p)[1].y, 0.4 + m + m / 2);
    EXPECT_EQ((*p)[1].rotated, 1);
}

TEST(ChartPacking, EdgeCasesOfOneCall) {
    auto none = pack_charts_maxrects(Sizes{}, 1, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(pack_charts_maxrects(Sizes{{0.5, 0.5}, {1.2, 0.1}}, 1, 0)) << "fits in neither orientation";
    EXPECT_FALSE(pack_charts_maxrects(Sizes{{0.95, 0.95}}, 1, 0.1)) << "the margin makes it too large";

    const Sizes four(4, {0.5, 0.5});
    auto p = pack_charts_maxrects(four, 1, 0);
    ASSERT_TRUE(p);
    EXPECT_TRUE(disjoint_inside(four, *p, 1));
    std::vector<std::pair<double, double>> corners;
    for (const ChartPlacement& c : *p) corners.push_back({c.x, c.y});
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners, (std::vector<std::pair<double, double>>{{0, 0}, {0, 0.5}, {0.5, 0}, {0.5, 0.5}}));
}

TEST(ChartPacking, ChartOrders) {
    const Sizes sizes = {{1, 1}, {2, 0.5}, {0.5, 3}, {1, 1}, {0.2, 0.1}};
    const std::vector<std::vector<std::size_t>> expected = {
        {2, 1, 0, 3, 4},  // longer side, then area
        {2, 0, 1, 3, 4},  // area (ties in index order)
        {2, 1, 0, 3, 4},  // w + h
        {2, 1, 4, 0, 3},  // |w − h|, then area
        {0, 3, 2, 1, 4},  // shorter side, then longer side
        {2, 1, 4, 0, 3},  // aspect, then area
    };
    for (int o = 0; o < 6; ++o) EXPECT_EQ(chart_order(sizes, o), expected[o]) << "order " << o;
}

TEST(ChartPacking, ContactPointRuleFollowsTheFirstAttemptsUpTo36Charts) {
    const Sizes base = {{0.2, 0.2}, {0.4, 0.3}, {0.1, 0.6}, {0.5, 0.2}, {0.4, 0.6}, {0.4, 0.6}, {0.3, 0.6}};
    for (std::size_t n : {7u, 36u}) {
        const Sizes sizes = padded(base, n);
        ASSERT_FALSE(first_attempts_place(sizes, 1)) << n;
        const auto p = pack_charts_maxrects(sizes, 1, 0);
        ASSERT_TRUE(p) << n;
        EXPECT_EQ(*p, *pack_charts_with_rule(sizes, chart_order(sizes, 1), PackRule::ContactPoint, 1, 0)) << n;
        EXPECT_TRUE(disjoint_inside(sizes, *p, 1));
    }
    EXPECT_FALSE(pack_charts_maxrects(padded(base, 37), 1, 0)) << "no fallback beyond 36 charts";
}

TEST(ChartPacking, RandomTranspositionsUpTo28ChartsAndRepeatable) {
    const Sizes base = {{0.5, 0.1}, {0.6, 0.1}, {0.2, 0.6}, {0.5, 0.6}, {0.5, 0.6}, {0.6, 0.1}, {0.3, 0.6}};
    const Sizes sizes = padded(base, 28);
    ASSERT_FALSE(first_attempts_place(sizes, 1.1));
    for (int o : {1, 0, 2})
        ASSERT_FALSE(pack_charts_with_rule(sizes, chart_order(sizes, o), PackRule::ContactPoint, 1.1, 0));
    const auto p = pack_charts_maxrects(sizes, 1.1, 0);
    ASSERT_TRUE(p);
    EXPECT_TRUE(disjoint_inside(sizes, *p, 1.1));
    EXPECT_EQ(*p, *pack_charts_maxrects(sizes, 1.1, 0));
    // With 29 charts a transposition would place them too, but the fallback is not tried.
    EXPECT_FALSE(pack_charts_maxrects(padded(base, 29), 1.1, 0));
}

TEST(ChartPacking, ManyChartsWithMarginStayApart) {
    Sizes sizes;
    for (int i = 0; i < 120; ++i) sizes.push_back({0.05 + 0.01 * (i % 7), 0.04 + 0.013 * (i % 5)});
    const double m = 0.004;
    const auto p = pack_charts_maxrects(sizes, 1.2, m);
    ASSERT_TRUE(p);
    Sizes grown = sizes;
    for (auto& [w, h] : grown) {
        w += m;
        h += m;
    }
    std::vector<ChartPlacement> shifted = *p;
    for (ChartPlacement& c : shifted) {
        c.x -= m / 2;
        c.y -= m / 2;
    }
    EXPECT_TRUE(disjoint_inside(grown, shifted, 1.2));
}

} // namespace
} // namespace plexa
