// bench-generate-3d FOLDER ROUNDS ENGINE
//   ENGINE   the real plexa program
// For a built-in template and for a heavier script of the group's own, alternates ROUNDS times:
// one generate-3d request through generate_3d_prototype (on a workshop reset to the same small
// document first), the GLB-with-preview-and-blueprint run alone, and the STL run alone (the same
// arguments the server gives). Prints the best and median of each and the ratio of the request
// to the slower run (best against best). Goal: at most 1.2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/process.hpp"
#include "plexa/prototype_3d.hpp"
#include "plexa/templates.hpp"
#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Series {
    std::vector<double> t;
    double best() const { return *std::min_element(t.begin(), t.end()); }
    double median() const {
        auto s = t;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

bool run_alone(const fs::path& engine, std::vector<std::string> args) {
    zarn::SpawnOptions o;
    o.program = engine;
    o.args = std::move(args);
    o.stdout_mode = zarn::Stdio::pipe;
    o.stderr_mode = zarn::Stdio::pipe;
    o.group = zarn::ProcessGroup::own_group;
    auto r = zarn::run_process(o);
    return r && r->status.success();
}

int bench(const char* label, const zarn::Json& body, const std::string& script, const fs::path& dir,
          int rounds, const fs::path& engine, const zarn::StatePtr& state) {
    const fs::path file = dir / "alone.plexa";
    if (!zarn::write_file(file, script)) return 1;
    const fs::path out = dir / "alone";
    fs::create_directories(out);
    zarn::Json fresh = zarn::new_workshop("bench", "", "");
    fresh["engine"] = {{"model", ""}, {"port", 9}};
    const std::string id = fresh["id"];
    Series request, glb, stl;
    for (int r = 0; r < rounds; ++r) {
        zarn::Json doc = fresh;
        if (!zarn::save_workshop(*state, doc)) return 1;
        boost::asio::io_context ioc;
        auto t0 = Clock::now();
        auto done =
            boost::asio::co_spawn(ioc, zarn::generate_3d_prototype(state, id, body), boost::asio::use_future);
        ioc.run();
        zarn::Reply reply = done.get();
        request.t.push_back(seconds_since(t0));
        if (reply.status != 200) {
            std::fprintf(stderr, "generate-3d failed: %d %s\n", reply.status,
                         reply.body.substr(0, 300).c_str());
            return 1;
        }
        t0 = Clock::now();
        if (!run_alone(engine, {"eval", "--no-strict", "--scene", "--out", (out / "m.glb").string(),
                                "--render", (out / "m.png").string(), "--size", "640", "--view", "quad",
                                "--draw", (out / "m.svg").string(), file.string()}))
            return 1;
        glb.t.push_back(seconds_since(t0));
        t0 = Clock::now();
        if (!run_alone(engine, {"eval", "--no-strict", "--out", (out / "m.stl").string(), file.string()}))
            return 1;
        stl.t.push_back(seconds_since(t0));
    }
    const double slower = std::max(glb.best(), stl.best());
    std::printf("%s: generate-3d best %.4f s (median %.4f); GLB run alone best %.4f s (median %.4f); "
                "STL run alone best %.4f s (median %.4f); ratio to the slower run %.2f (goal <= 1.20)\n",
                label, request.best(), request.median(), glb.best(), glb.median(), stl.best(), stl.median(),
                request.best() / slower);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench-generate-3d FOLDER ROUNDS ENGINE\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int rounds = std::stoi(argv[2]);
    const fs::path engine = argv[3];
    ::setenv("ZARN_PLEXA_BIN", engine.c_str(), 1);
    auto state = std::make_shared<zarn::AppState>();
    state->base_dir = dir / "base";
    state->workshops_dir = dir / "workshops";
    fs::create_directories(state->workshops_dir);

    const auto& mug = *zarn::find_plexa_template("smart-mug");
    if (bench("template smart-mug", zarn::Json{{"templateId", "smart-mug"}}, std::string(mug.script), dir,
              rounds, engine, state))
        return 1;
    // A heavier script of the group's own: a finely divided body with cut-outs and a bevelled base.
    const std::string heavy =
        "units(\"mm\")\n"
        "_hole = cyl(6, 400, segs=48)\n"
        "base = box(300, 200, 20, z0=0) | bevel(vertical, 12, segs=6)\n"
        "  | mat(\"slate\", color=(0.2, 0.24, 0.3), metallic=0.2, roughness=0.6)\n"
        "shell_part = sphere(90, segs=160) | move(0, 0, 120)\n"
        "  | cut(_hole, at=[(0, 0, 0), (40, 0, 0), (-40, 0, 0), (0, 40, 0), (0, -40, 0)])\n"
        "  | mat(\"sand\", color=(0.86, 0.84, 0.78), metallic=0.1, roughness=0.55)";
    return bench("own script (160-segment sphere, five cuts)", zarn::Json{{"customScript", heavy}}, heavy,
                 dir, rounds, engine, state);
}
