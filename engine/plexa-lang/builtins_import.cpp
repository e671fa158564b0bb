// `load` and `import`: a model file or uploaded asset as a mesh value, with the shared
// placement options. The imported faces keep source id 0 (the call still takes a new id).
#include <optional>
#include <string>

#include "plexa-core/import/model_import.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-lang/builtin_support.hpp"

namespace plexa {
namespace {

plexa::expected<Value, std::string> builtin_load(BuiltinCall& call) {
    const Value* path_arg = call.first_of({ArgSource::kw("path"), ArgSource::kw("file"), ArgSource::pos(0)});
    if (!path_arg) return plexa::unexpected(call.fail("{}: missing path/asset string"));
    PLEXA_TRY(path, expect_string(*path_arg, call.ctx));
    std::optional<bool> yup;
    if (const Value* y = call.first_of({ArgSource::kw("yup"), ArgSource::pos(1)})) {
        PLEXA_TRY(flag, expect_bool(*y, call.ctx));
        yup = *flag;
    }
    auto mesh = load_asset(call.scene, *path, yup);
    if (!mesh) return plexa::unexpected(call.wrap(mesh.error()));
    return apply_placement(call, std::move(*mesh));
}

} // namespace

void register_import_builtins() {
    register_builtin("load", builtin_load, BuiltinKind::BuildsMesh);
    register_builtin("import", builtin_load, BuiltinKind::BuildsMesh);
}

} // namespace plexa
