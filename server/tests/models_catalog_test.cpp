// The built-in model catalog and its listing route.
#include <gtest/gtest.h>

#include "models/catalog.hpp"

namespace zarn {
namespace {

TEST(Catalog, LookupIsExactAndFindsTheHiddenRow) {
    EXPECT_EQ(catalog_entries().size(), 7u);
    EXPECT_FALSE(find_catalog_entry("OLLAMA:QWEN3.5:4B"));
    EXPECT_FALSE(find_catalog_entry(""));
    auto mlx = find_catalog_entry("ollama:qwen3.5:4b-mlx");
    ASSERT_TRUE(mlx);
    EXPECT_EQ(mlx->ollama_model, "qwen3.5:4b-mlx");
    EXPECT_FALSE(mlx->recommended);
    // Row 1's id is "ollama:" and its hub reference.
    EXPECT_EQ(large_model_entry().id, "ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M");
    EXPECT_EQ(find_catalog_entry(large_model_entry().id)->size_bytes, 7086696038ULL);
}

} // namespace
} // namespace zarn
