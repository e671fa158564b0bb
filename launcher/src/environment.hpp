// The launcher's own environment and the variables it hands the server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::launcher {

using Environment = std::map<std::string, std::string>;

// This process's environment, as it is.
Environment own_environment();

// A variable counts as set only when it is present and its value is valid UTF-8.
std::optional<std::string> set_value(const Environment& env, const std::string& name);
bool valid_utf8(std::string_view text);

// The first of APPDATA, LOCALAPPDATA and HOME that is set; "." when none is.
std::filesystem::path data_base(const Environment& env);

// The per-user data folders: ZARN/Workshops, ZARN/Output and ZARN/Models in the data base.
struct DataFolders {
    std::filesystem::path workshops, output, models;
};
DataFolders data_folders(const std::filesystem::path& base);

// The variables set for the server, in the order they are tested and set: the port and the
// three folders always, each runtime's variable when it exists in the install root, PATH with
// the python runtime in front when python exists and PATH is set.
std::vector<std::pair<std::string, std::string>> server_variables(const std::filesystem::path& install_root,
                                                                  const DataFolders& folders,
                                                                  const Environment& own, std::uint16_t port);

// `own` with `vars` set over it.
Environment with_variables(Environment own, const std::vector<std::pair<std::string, std::string>>& vars);

} // namespace zarn::launcher
