/*
 * Searches the disk for two things: an executable to run and the set of three model files it
 * needs. The program lookup walks an ordered folder list and then PATH, and the first regular file
 * with a matching name wins. The model lookup gives each file in a folder a role by its name,
 * collects one path per role and accepts a folder once all three roles are filled. The encoder is
 * the exception: it may come from a folder of the other model family, so those folders are scanned
 * first. Nothing is kept between calls.
 */
#include "image/model_files.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/env.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The order is the priority, because the caller stops at the first hit: the environment override,
// folders around the base folder, folders around the running program, then the bundled ones.
// Folders are listed without checking that they exist, and one may appear twice when the program
// lives in the base folder; that costs a repeated probe and nothing else.
std::vector<fs::path> runtime_candidates(const fs::path& base) {
    std::vector<fs::path> dirs;
    if (auto dir = env_var_nonblank("ZARN_SDCPP_RUNTIME")) dirs.emplace_back(*dir);
    dirs.push_back(base / "sdcpp-runtime");
    if (auto parent = parent_or_none(base)) dirs.push_back(*parent / "sdcpp-runtime");
    if (auto exe = current_exe()) {
        if (auto exe_dir = parent_or_none(*exe)) {
            dirs.push_back(*exe_dir / "sdcpp-runtime");
            dirs.push_back(*exe_dir);
            if (auto up = parent_or_none(*exe_dir)) {
                dirs.push_back(*up / "sdcpp-runtime");
                dirs.push_back(*up / "runtime");
            }
        }
    }
    dirs.push_back(base / "third_party" / "sdcpp-macos");
    dirs.push_back(base / "third_party" / "sdcpp-win");
    dirs.push_back(base / "runtime");
    return dirs;
}

enum class Role { none, diffusion, encoder, vae };

// Z-Image-Turbo only lends its text encoder, but its folder counts only when it is complete.
Role zimage_role(std::string_view name) {
    // The patterns are in lower case, so the name must be lowered before it gets here; scan_folder
    // does that.
    if (name.starts_with("z_image_turbo") && name.ends_with(".gguf")) return Role::diffusion;
    if (name.find("qwen3-4b") != std::string_view::npos && name.ends_with(".gguf")) return Role::encoder;
    // The whole name must match, unlike the partial matches above.
    if (name == "ae.sft" || name == "ae.safetensors") return Role::vae;
    return Role::none;
}

Role flux_role(std::string_view name) {
    auto has = [&](std::string_view part) { return name.find(part) != std::string_view::npos; };
    // Tested first, so a name that also holds an encoder or VAE marker still counts as the
    // diffusion model.
    if (has("flux-2-klein") && (name.ends_with(".gguf") || name.ends_with(".safetensors")))
        return Role::diffusion;
    // "Qwen3-4B-Q4_K_M.gguf" arrives as "qwen3-4b-q4_k_m.gguf" and matches; the same name ending
    // in .safetensors does not.
    if (has("qwen3-4b") && name.ends_with(".gguf")) return Role::encoder;
    if (has("flux2") && has("vae") && name.ends_with(".safetensors")) return Role::vae;
    return Role::none;
}

struct Finds {
    std::optional<fs::path> diffusion, encoder, vae;
    bool complete() const { return diffusion && encoder && vae; }
};

// A later entry of one role replaces an earlier one; listing order is the platform's.
Finds scan_folder(const fs::path& dir, Role (*classify)(std::string_view)) {
    Finds finds;
    // A missing folder gives empty finds, which are never complete, so callers need no check of
    // their own.
    if (!is_directory_nothrow(dir)) return finds;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // The error_code forms keep an unreadable folder from throwing. An error ends the loop, and
    // what was found up to then still counts. Subfolders are not entered.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!is_regular_file_nothrow(path)) continue;
        std::string raw = path.filename().string();
        // Only the copy used for matching is lowered; the stored path keeps its real spelling for
        // case-sensitive file systems. A name that is not valid UTF-8 becomes empty and so gets no
        // role.
        std::string name = is_valid_utf8(raw) ? to_lower_ascii(raw) : std::string();
        if (name.ends_with(".part")) continue;
        switch (classify(name)) {
        case Role::diffusion:
            finds.diffusion = path;
            break;
        case Role::encoder:
            finds.encoder = path;
            break;
        case Role::vae:
            finds.vae = path;
            break;
        case Role::none:
            break;
        }
    }
    return finds;
}

// Set means present and valid UTF-8, an empty value included.
void add_user_folder(std::vector<fs::path>& dirs, const char* var, std::initializer_list<const char*> parts) {
    auto value = env_var(var);
    if (!value) return;
    fs::path dir(*value);
    for (const char* part : parts) dir /= part;
    dirs.push_back(std::move(dir));
}

} // namespace

std::optional<fs::path> find_sdcpp_runtime(const fs::path& base_dir) {
    const std::string cli = exe_name("sd-cli");
    const std::string old = exe_name("sd");
    for (const auto& dir : runtime_candidates(base_dir)) {
        // All four places in one folder are tried before the next folder, so an old-name program
        // in an earlier folder beats a new-name one in a later folder.
        for (const fs::path& candidate : {dir / cli, dir / "bin" / cli, dir / old, dir / "bin" / old}) {
            if (is_regular_file_nothrow(candidate)) return candidate;
        }
    }
    for (const auto& dir : path_dirs()) {
        if (is_regular_file_nothrow(dir / cli)) return dir / cli;
        if (is_regular_file_nothrow(dir / old)) return dir / old;
    }
    return std::nullopt;
}

std::optional<ImageModelFiles> find_image_model_files(const fs::path& base_dir, const fs::path& models_dir) {
    std::vector<fs::path> zimage_dirs{models_dir / "z-image-turbo",
                                      base_dir / "data" / "models" / "z-image-turbo"};
    add_user_folder(zimage_dirs, "HOME",
                    {"Library", "Application Support", "ZARN", "models", "z-image-turbo"});

    std::vector<fs::path> flux_dirs{models_dir / "flux2-klein-4b",
                                    base_dir / "data" / "models" / "flux2-klein-4b"};
    add_user_folder(flux_dirs, "HOME",
                    {"Library", "Application Support", "ZARN", "models", "flux2-klein-4b"});
    add_user_folder(flux_dirs, "APPDATA", {"ZARN", "models", "flux2-klein-4b"});
    add_user_folder(flux_dirs, "LOCALAPPDATA", {"ZARN", "models", "flux2-klein-4b"});

    // Stays empty unless some folder here holds all three of its own files; a lone encoder in an
    // incomplete folder is not lent.
    std::optional<fs::path> borrowed_encoder;
    for (const auto& dir : zimage_dirs) {
        Finds finds = scan_folder(dir, zimage_role);
        if (finds.complete()) {
            borrowed_encoder = finds.encoder;
            break;
        }
    }
    for (const auto& dir : flux_dirs) {
        Finds finds = scan_folder(dir, flux_role);
        // The folder's own encoder has precedence. Borrowing fills just this role, so a folder
        // lacking its diffusion model or VAE stays incomplete and the search moves on.
        if (!finds.encoder) finds.encoder = borrowed_encoder;
        if (finds.complete()) return ImageModelFiles{*finds.diffusion, *finds.encoder, *finds.vae};
    }
    return std::nullopt;
}

} // namespace zarn
