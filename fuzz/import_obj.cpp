// The OBJ reader on arbitrary bytes: every input either fails with a text or gives a mesh that
// keeps the mesh invariants, within the size and face budgets, without a crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "import_invariants.hpp"
#include "plexa-core/import/model_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto mesh = plexa::parse_model_bytes(bytes, "obj", std::nullopt)) check_imported_mesh(*mesh);
    return 0;
}
