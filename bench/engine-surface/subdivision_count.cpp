// Runs a Plexa-Pipe script with no face budget (a level-3 torus of 96 x 48 quads is over the
// command line's): the driver that count-subdivision builds against a tree's libraries, so that
// another commit's subdivision is counted on the same cases.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "plexa-core/scene.hpp"
#include "plexa-lang/script_run.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1]);
    std::stringstream source;
    source << in.rdbuf();
    plexa::Scene scene;
    scene.max_faces_per_part = 0;
    const auto r = plexa::eval_script(scene, plexa::Dialect::Pipe, source.str());
    if (!r) {
        std::fprintf(stderr, "ERR %s\n", r.error().c_str());
        return 1;
    }
    return r->ok ? 0 : 3;
}
