#include "image/image_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>

#include "image/frame_image.hpp"
#include "image/image_status.hpp"
#include "image/image_test.hpp"
#include "image/image_texts.hpp"
#include "image/lcm_service.hpp"
#include "image/prototype_image.hpp"
#include "image/sd_cli.hpp"
#include "image/slide_image.hpp"
#include "ollama/engine_settings.hpp"
#include "store/job_table.hpp"
#include "util/query_port.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace {

// Job mode only for an object whose `asyncJob` is the boolean true; the body goes to the work
// unchanged in both modes.
bool wants_job(const Json& body) {
    return as_bool(get_member(body, "asyncJob")).value_or(false);
}

// A work function with its arguments bound; called once.
using ImageWork = std::function<Awaitable<Reply>()>;

// The job body of every image route: the work's reply becomes the job's final record. A work
// function that throws still ends its job, with the route's fixed failure text.
Awaitable<void> run_image_job(std::string job_id, ImageWork work, std::string_view failure_text) {
    Reply reply = error_reply_str(500, failure_text);
    try {
        reply = co_await work();
    } catch (const std::exception&) {
    }
    finish_job(job_id, reply, failure_text);
}

// Puts the running record, then starts the job body detached; the job's id.
Awaitable<std::string> start_image_job(ImageWork work, Json running, std::string_view failure_text) {
    std::string job_id = uuid_v4();
    put_job(job_id, std::move(running));
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, run_image_job(job_id, std::move(work), failure_text),
                          boost::asio::detached);
    co_return job_id;
}

using Step05Work = Awaitable<Reply> (*)(StatePtr, std::string, Json);

// A step-05 picture route: the work inside the request, or as a job answered 202 {jobId, status}.
Awaitable<Reply> step05_route(Step05Work work, StatePtr state, std::string workshop_id, Json body,
                              std::string_view failure_text) {
    if (!wants_job(body)) {
        Reply reply = co_await work(state, std::move(workshop_id), std::move(body));
        co_return reply;
    }
    ImageWork job = [work, state, i = std::move(workshop_id), b = std::move(body)]() mutable {
        return work(state, std::move(i), std::move(b));
    };
    Json running{{"status", "running"}};
    std::string job_id = co_await start_image_job(std::move(job), std::move(running), failure_text);
    co_return json_reply(Json{{"jobId", job_id}, {"status", "running"}}, 202);
}

} // namespace

Awaitable<void> autostart_image_engine(std::filesystem::path base_dir) {
    // Whatever the start ends with stays unreported: the set-up status keeps a set-up's outcome.
    const std::uint16_t port = lcm_service_settings().autostart_port;
    auto started = co_await start_image_engine(std::move(base_dir), port);
    (void)started;
}

Awaitable<Reply> handle_image_status(StatePtr state, QueryMap query) {
    std::uint16_t port = kImageServicePort;
    if (const std::string* p = query.get("port")) port = parse_query_port(*p).value_or(kImageServicePort);
    auto status = [&] { return image_engine_status(state->base_dir, state->models_dir, port); };
    Json reply = co_await run_blocking(status);
    co_return json_reply(reply);
}

Awaitable<Reply> handle_image_start(StatePtr state, JsonBody body) {
    const std::uint16_t port = engine_port_of(get_member(body.value, "port")).value_or(kImageServicePort);
    auto status = [&] { return image_engine_status(state->base_dir, state->models_dir, port); };
    Json reply = co_await run_blocking(status);
    co_return json_reply(reply);
}

Awaitable<Reply> handle_image_test(StatePtr state, JsonBody body) {
    if (!wants_job(body.value)) {
        Reply reply = co_await run_image_test(state, std::move(body.value));
        co_return reply;
    }
    ImageWork work = [state, b = std::move(body.value)]() mutable {
        return run_image_test(state, std::move(b));
    };
    Json running{{"stage", image_text::kTestStage}, {"status", "running"}};
    std::string job_id =
        co_await start_image_job(std::move(work), std::move(running), image_text::kTestJobFailed);
    co_return json_reply(Json{{"async", true}, {"jobId", job_id}});
}

Awaitable<Reply> handle_image_cancel() {
    const std::size_t cancelled = cancel_sd_cli_runs();
    co_return json_reply(Json{{"cancelled", cancelled}, {"ok", true}});
}

Awaitable<Reply> handle_generate_image(StatePtr state, PathText id, JsonBody body) {
    Reply reply = co_await step05_route(generate_prototype_image, state, std::move(id.value),
                                        std::move(body.value), image_text::kPrototypeJobFailed);
    co_return reply;
}

Awaitable<Reply> handle_generate_storyboard_frame(StatePtr state, PathText id, JsonBody body) {
    Reply reply = co_await step05_route(generate_storyboard_frame_image, state, std::move(id.value),
                                        std::move(body.value), image_text::kFrameJobFailed);
    co_return reply;
}

Awaitable<Reply> handle_generate_ppt_slide(StatePtr state, PathText id, JsonBody body) {
    Reply reply = co_await step05_route(generate_ppt_slide_image, state, std::move(id.value),
                                        std::move(body.value), image_text::kSlideJobFailed);
    co_return reply;
}

} // namespace zarn
