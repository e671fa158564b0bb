#include "image/image_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "image/image_status.hpp"
#include "image/image_test.hpp"
#include "image/image_texts.hpp"
#include "image/prototype_image.hpp"
#include "image/sd_cli.hpp"
#include "ollama/engine_settings.hpp"
#include "store/job_table.hpp"
#include "util/query_port.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace {

// Job mode only for an object whose `asyncJob` is the boolean true; the body goes to the work
// unchanged in both modes.
bool wants_job(const Json& body) {
    const Json* flag = get_member(body, "asyncJob");
    return flag && flag->is_boolean() && flag->get<bool>();
}

// The job bodies: the work's reply becomes the job's final record. A work function that throws
// still ends its job, with the job's fixed failure text.
Awaitable<void> run_image_test_job(std::string job_id, StatePtr state, Json body) {
    Reply reply = error_reply_str(500, image_text::kTestJobFailed);
    try {
        reply = co_await run_image_test(state, std::move(body));
    } catch (const std::exception&) {
    }
    finish_job(job_id, reply, image_text::kTestJobFailed);
}

Awaitable<void> run_prototype_image_job(std::string job_id, StatePtr state, std::string workshop_id,
                                        Json body) {
    Reply reply = error_reply_str(500, image_text::kPrototypeJobFailed);
    try {
        reply = co_await generate_prototype_image(state, std::move(workshop_id), std::move(body));
    } catch (const std::exception&) {
    }
    finish_job(job_id, reply, image_text::kPrototypeJobFailed);
}

} // namespace

Awaitable<void> autostart_image_engine(std::filesystem::path) {
    co_return;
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
    std::string job_id = uuid_v4();
    put_job(job_id, Json{{"stage", image_text::kTestStage}, {"status", "running"}});
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, run_image_test_job(job_id, state, std::move(body.value)),
                          boost::asio::detached);
    co_return json_reply(Json{{"async", true}, {"jobId", job_id}});
}

Awaitable<Reply> handle_image_cancel() {
    const std::size_t cancelled = cancel_sd_cli_runs();
    co_return json_reply(Json{{"cancelled", cancelled}, {"ok", true}});
}

Awaitable<Reply> handle_generate_image(StatePtr state, PathText id, JsonBody body) {
    if (!wants_job(body.value)) {
        Reply reply = co_await generate_prototype_image(state, std::move(id.value), std::move(body.value));
        co_return reply;
    }
    std::string job_id = uuid_v4();
    put_job(job_id, Json{{"status", "running"}});
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor,
                          run_prototype_image_job(job_id, state, std::move(id.value), std::move(body.value)),
                          boost::asio::detached);
    co_return json_reply(Json{{"jobId", job_id}, {"status", "running"}}, 202);
}

Awaitable<Reply> handle_generate_storyboard_frame(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_storyboard_frame");
}
Awaitable<Reply> handle_generate_ppt_slide(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_ppt_slide");
}

} // namespace zarn
