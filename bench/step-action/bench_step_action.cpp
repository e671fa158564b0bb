// bench-step-action FOLDER OUTPUT ID ROUNDS
// Alternates, ROUNDS times, the store's own round trip of the workshop ID in FOLDER (load, change
// its title, save, free) with one field action through the step-action route's handler (load,
// the field set, save, the snapshot written into OUTPUT, the reply with the whole workshop);
// prints the best and median of each and the ratio of the bests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "round_timing.hpp"
#include "store/workshop_store.hpp"
#include "workflow/step_action_routes.hpp"

using zarn::bench::Clock;
using zarn::bench::seconds_since;
using zarn::bench::summary;
using zarn::bench::Summary;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-step-action FOLDER OUTPUT ID ROUNDS\n");
        return 2;
    }
    auto state = std::make_shared<zarn::AppState>();
    state->workshops_dir = argv[1];
    state->output_dir = argv[2];
    const std::string id = argv[3];
    const int rounds = std::stoi(argv[4]);

    std::vector<double> store_times, action_times;
    std::size_t reply_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        auto loaded = zarn::load_workshop(*state, id);
        if (!loaded) {
            std::fprintf(stderr, "cannot load %s\n", id.c_str());
            return 1;
        }
        (*loaded)["title"] = std::to_string(r);
        if (!zarn::save_workshop(*state, *loaded)) return 1;
        loaded.reset(); // a handler frees its document too
        store_times.push_back(seconds_since(t0));

        boost::asio::io_context context;
        zarn::PathTextIndex path{id, 2};
        zarn::JsonBody body{
            zarn::Json{{"action", "update_field"}, {"key", "scene"}, {"value", std::to_string(r)}}};
        t0 = Clock::now();
        auto reply = boost::asio::co_spawn(context, zarn::handle_step_action(state, path, std::move(body)),
                                           boost::asio::use_future);
        context.run();
        zarn::Reply answer = reply.get();
        action_times.push_back(seconds_since(t0));
        if (answer.status != 200) {
            std::fprintf(stderr, "route answered %d: %.200s\n", answer.status, answer.body.c_str());
            return 1;
        }
        reply_bytes = answer.body.size();
    }
    Summary store = summary(store_times), action = summary(action_times);
    std::printf("store load + save: best %.3f s, median %.3f s\n", store.best, store.median);
    std::printf("step action:       best %.3f s, median %.3f s (reply %zu bytes)\n", action.best,
                action.median, reply_bytes);
    std::printf("ratio step action / store (best): %.2f (goal <= 2.00)\n", action.best / store.best);
    std::printf("%.6f\n", action.best);
    return 0;
}
