// Message templates: plain and styled placeholders, surplus and missing arguments.
#include <gtest/gtest.h>

#include "plexa-core/message.hpp"

namespace plexa {
namespace {

TEST(FillMessage, FillsPlainAndStyledPlaceholdersInOrder) {
    EXPECT_EQ(fill_message("line {}: {}()", {"3", "box"}), "line 3: box()");
    EXPECT_EQ(fill_message("{}: vol {:+.3} -> {:.3} | F {:+}", {"a", "+1.000", "2.000", "+0"}),
              "a: vol +1.000 -> 2.000 | F +0");
    EXPECT_EQ(fill_message("x={} y={}", {"1"}), "x=1 y={}");     // missing argument: left as written
    EXPECT_EQ(fill_message("none", {"1"}), "none");              // surplus argument: ignored
    EXPECT_EQ(fill_message("{}", {"{:.2}"}), "{:.2}");           // arguments are not scanned again
}

} // namespace
} // namespace plexa
