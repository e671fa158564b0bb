// bench-step-message FOLDER ID ROUNDS ENGINE_PORT
// Alternates, ROUNDS times, the store's own round trip of the workshop ID in FOLDER (load, change
// its title, save, free) with one step message through the message route's handler (load, the turn
// with one engine call to ENGINE_PORT, save, the reply with the whole workshop written out);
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
#include "workflow/guidance_routes.hpp"

using zarn::bench::Clock;
using zarn::bench::seconds_since;
using zarn::bench::summary;
using zarn::bench::Summary;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-step-message FOLDER ID ROUNDS ENGINE_PORT\n");
        return 2;
    }
    auto state = std::make_shared<zarn::AppState>();
    state->workshops_dir = argv[1];
    const std::string id = argv[2];
    const int rounds = std::stoi(argv[3]);
    const int port = std::stoi(argv[4]);

    auto doc = zarn::load_workshop(*state, id);
    if (!doc) {
        std::fprintf(stderr, "cannot load %s\n", id.c_str());
        return 1;
    }
    (*doc)["engine"] = {{"model", "m"}, {"port", port}};
    if (!zarn::save_workshop(*state, *doc)) return 1;
    doc.reset();

    std::vector<double> store_times, route_times;
    std::size_t reply_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        auto loaded = zarn::load_workshop(*state, id);
        (*loaded)["title"] = std::to_string(r);
        if (!zarn::save_workshop(*state, *loaded)) return 1;
        loaded.reset(); // a handler frees its document too
        store_times.push_back(seconds_since(t0));

        boost::asio::io_context context;
        zarn::PathTextIndex path{id, 4};
        zarn::JsonBody body{zarn::Json{{"message", "a message that states no field"}}};
        t0 = Clock::now();
        auto reply = boost::asio::co_spawn(context, zarn::handle_step_message(state, path, std::move(body)),
                                           boost::asio::use_future);
        context.run();
        zarn::Reply answer = reply.get();
        route_times.push_back(seconds_since(t0));
        if (answer.status != 200) {
            std::fprintf(stderr, "route answered %d: %.200s\n", answer.status, answer.body.c_str());
            return 1;
        }
        reply_bytes = answer.body.size();
    }
    Summary store = summary(store_times), route = summary(route_times);
    std::printf("store load + save: best %.3f s, median %.3f s\n", store.best, store.median);
    std::printf("step message:      best %.3f s, median %.3f s (reply %zu bytes)\n", route.best, route.median,
                reply_bytes);
    std::printf("ratio step message / store (best): %.2f (goal <= 1.30)\n", route.best / store.best);
    return 0;
}
