// The reference pages a newcomer reads are checked against the code they describe, so they
// cannot drift: docs/http-routes.md against the route table, docs/settings.md against the
// settings the programs read.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/route_table.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Route = std::tuple<std::string, std::string, std::string>; // method, pattern, handler

// Records the table as (method, pattern, handler name), in registration order.
struct ListingBinder {
    std::vector<Route> routes;
    template <class F> std::pair<std::string, std::string> bind(std::string method, std::string_view name, F) {
        return {std::move(method), std::string(name)};
    }
    void route(std::string_view pattern, std::initializer_list<std::pair<std::string, std::string>> methods) {
        for (const auto& [method, name] : methods) routes.emplace_back(method, std::string(pattern), name);
    }
    template <class F> void fallback(std::string_view, F) {}
};

std::string read_doc(const fs::path& relative) {
    return testkit::read_file(testkit::source_dir() / relative);
}

TEST(RouteReference, ListsEveryRouteOfTheTableInItsOrder) {
    ListingBinder binder;
    register_routes(binder);
    ASSERT_FALSE(binder.routes.empty());

    const std::string page = read_doc("docs/http-routes.md");
    ASSERT_FALSE(page.empty());
    // A route's row: | METHOD | `pattern` | `handler` | body | reply | errors |
    static const std::regex row(R"(^\| (GET|POST|PUT|PATCH|DELETE) \| `([^`]+)` \| `([a-z0-9_]+)` \|(.*)$)");
    std::vector<Route> documented;
    std::size_t start = 0;
    while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string::npos) end = page.size();
        const std::string line = page.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            documented.emplace_back(m[1], m[2], m[3]);
            // Body, reply and errors: three cells, none of them empty.
            static const std::regex cells(R"(^ [^|]*\S[^|]* \| [^|]*\S[^|]* \| [^|]*\S[^|]* \|$)");
            const std::string rest = m[4];
            EXPECT_TRUE(std::regex_match(rest, cells)) << "row of " << m[2] << " needs body, reply and errors";
        }
        start = end + 1;
    }
    EXPECT_EQ(documented, binder.routes);
}

// Every ZARN_ setting named in the server's, the launcher's and the engine's sources has its
// row in docs/settings.md (a setting read under a prefix, such as the archive limits, has its
// full names there, which contain the prefix).
TEST(SettingsReference, NamesEverySettingTheProgramsRead) {
    const std::string page = read_doc("docs/settings.md");
    ASSERT_FALSE(page.empty());
    static const std::regex setting(R"re("((?:ZARN|BLENDER)_[A-Z0-9_]+)")re");
    std::set<std::string> names;
    for (const char* folder : {"server/src", "launcher/src", "engine/plexa-core/export"}) {
        for (const auto& entry : fs::recursive_directory_iterator(testkit::source_dir() / folder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
            const std::string text = testkit::read_file(entry.path());
            for (std::sregex_iterator it(text.begin(), text.end(), setting), e; it != e; ++it)
                names.insert((*it)[1]);
        }
    }
    EXPECT_TRUE(names.count("ZARN_PORT") && names.count("BLENDER_BIN")) << "the sources were not read";
    for (const auto& name : names)
        EXPECT_NE(page.find("`" + name), std::string::npos) << name << " is not in docs/settings.md";
}

} // namespace
} // namespace zarn
