/*
 * Answers the voice requests over HTTP: handlers read loosely typed JSON, hand the work to speech,
 * document or engine code and shape the outcome into a reply. Slow work is awaited, and lambdas
 * given to the blocking pool borrow the handler's locals, which live in the coroutine frame until
 * the await ends. Speech tries the cloud first when a cloud voice is named and falls back to a
 * local one. A duplex turn reads the workshop, asks the engine, then writes a note of the exchange
 * into the workshop.
 */
#include "voice/voice_routes.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "cloud_tts/cloud_voice.hpp"
#include "models/catalog.hpp"
#include "ollama/engine_http.hpp"
#include "platform/env.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/base64.hpp"
#include "util/http_status.hpp"
#include "util/query_port.hpp"
#include "util/text.hpp"
#include "voice/document_text.hpp"
#include "voice/duplex_server.hpp"
#include "voice/speech_to_text.hpp"
#include "voice/text_to_speech.hpp"
#include "voice/tts_text.hpp"
#include "voice/voice_status.hpp"
#include "voice/voice_texts.hpp"
#include "voice/voice_timings.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCloudTextLimit = 560;

// `audio_base64` must already be encoded: local synthesis delivers it so, while the cloud path
// encodes before calling.
Reply speech_reply(std::string audio_base64, std::string_view engine) {
    Json body = Json::object();
    body["audioBase64"] = std::move(audio_base64);
    body["mimeType"] = voice_text::kWavMime;
    body["engine"] = engine;
    return json_reply(body);
}

Reply text_reply_ok(std::string text) {
    Json body = Json::object();
    body["ok"] = true;
    body["text"] = std::move(text);
    return json_reply(body);
}

// The text of `key` when it is a non-empty text, else `fallback`.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = as_str(get_member(object, key));
    return text && !text->empty() ? *text : std::string(fallback);
}

// The failure of a duplex turn as the front end sees it.
std::string duplex_failure(const EngineFailure& f) {
    // A missing answer and a bad status get a wrapping text; a body failure is passed on in its
    // own words.
    switch (f.kind) {
    case EngineFailure::Kind::no_answer:
        return fill_template(voice_text::kDuplexRequestFailed, {f.text});
    case EngineFailure::Kind::status:
        return fill_template(voice_text::kDuplexHttpFailed, {status_line(f.status)});
    case EngineFailure::Kind::body:
        return f.text;
    }
    return f.text;
}

} // namespace

Awaitable<void> autostart_duplex_engine(fs::path models_dir, fs::path base_dir) {
    const fs::path model = models_dir / voice_text::kDuplexModelFolder;
    const fs::path marker = model / kCompleteMarker;
    if (!is_regular_file_nothrow(marker) && !is_directory_nothrow(model)) co_return;
    // The outcome is dropped, so a failed start is not reported from here; handle_voice_start can
    // still be used to try again.
    auto start = start_duplex_server(base_dir, voice_timings().autostart_port);
    (void)co_await std::move(start);
}

Awaitable<Reply> handle_voice_status(StatePtr state, QueryMap query) {
    // Stays the default when the port is absent or does not parse, so a bad value is no error.
    std::uint16_t port = kDefaultDuplexPort;
    if (const std::string* text = query.get("port"))
        if (auto parsed = parse_query_port(*text)) port = *parsed;
    auto status = voice_status(state->base_dir, port);
    Json body = co_await std::move(status);
    co_return json_reply(body);
}

Awaitable<Reply> handle_voice_start(StatePtr state, JsonBody body) {
    const std::uint16_t port = duplex_port(get_member(body.value, "port"));
    auto start = start_duplex_server(state->base_dir, port);
    std::expected<Json, std::string> status = co_await std::move(start);
    if (!status) co_return error_reply(500, std::move(status.error()));
    co_return json_reply(*status);
}

Awaitable<Reply> handle_tts(StatePtr state, JsonBody body) {
    const std::string* given = as_str(get_member(body.value, "text"));
    // Anything but a string counts as absent, and white space alone trims to nothing; both give
    // 400.
    const std::string text(given ? trim(*given) : std::string_view());
    if (text.empty()) co_return error_reply_str(400, voice_text::kMissingTtsText);
    const std::string* named = as_str(get_member(body.value, "voice"));
    const std::string voice =
        to_lower_ascii(trim(named ? std::string_view(*named) : voice_text::kDefaultVoice));
    // Settled before the cloud attempt, so the local path has a speaker whichever way it is
    // reached.
    std::string speaker = local_voice(voice);

    if (voice.starts_with(voice_text::kCloudVoicePrefix)) {
        const std::string cleaned = clean_tts_text(text, kCloudTextLimit);
        // A text that cleans to nothing skips the cloud; the local path cleans it again, finds it
        // blank too and supplies the error.
        if (!is_blank(cleaned)) {
            auto cloud = cloud_tts_synthesize(state->workshops_dir, std::string(trim(cleaned)), voice,
                                              counts_as_english(cleaned));
            std::expected<std::string, std::string> audio = co_await std::move(cloud);
            if (audio) co_return speech_reply(encode_base64(*audio), voice_text::kCloudEngine);
            const std::string notice = fill_template(voice_text::kCloudFallbackNotice, {audio.error()});
            std::fprintf(stderr, "%s\n", notice.c_str());
            // The cloud failed, so the default local voice answers. That path cleans the original
            // text anew with its own limit: a text of 500 characters after cleaning goes to the
            // cloud whole but is cut to at most 280 here.
            speaker = std::string(voice_text::kDefaultVoice);
        }
    }

    auto synthesize = [&] { return synthesize_speech_blocking(state->base_dir, text, speaker); };
    // Two layers of result: the outer one fails when the task itself did, the inner one when
    // synthesis returned an error text.
    auto task = co_await run_blocking_task(synthesize);
    if (!task) co_return error_reply(500, std::move(task.error()));
    std::expected<std::string, std::string>& spoken = *task;
    if (spoken) co_return speech_reply(std::move(*spoken), voice_text::kLocalEngine);
    const std::string& error = spoken.error();
    // The prefix marks a missing runtime, which gets 503 and a code of its own so that the caller
    // can tell it from a failed synthesis. The prefix is cut off the text sent back.
    if (error.starts_with(voice_text::kNotInstalledPrefix)) {
        Json reply = Json::object();
        reply["code"] = voice_text::kNotInstalledCode;
        reply["error"] =
            std::string(trim(std::string_view(error).substr(voice_text::kNotInstalledPrefix.size())));
        co_return json_reply(reply, 503);
    }
    co_return error_reply(500, error);
}

Awaitable<Reply> handle_get_cloud_voice(StatePtr state) {
    co_return json_reply(cloud_voice_status(state->workshops_dir));
}

Awaitable<Reply> handle_post_cloud_voice(StatePtr state, JsonBody body) {
    // The key lives only in this request: it is never written, logged, echoed or passed on.
    const std::string* key = as_str(get_member(body.value, "apiKey"));
    // A blank key counts as none. The clearing call below runs either way; its text is used only
    // to refuse a posted key.
    const bool posted = key && !trim(*key).empty();
    std::string refusal = clear_cloud_voice_key(state->workshops_dir);
    if (posted) co_return error_reply(500, std::move(refusal));
    co_return json_reply(cloud_voice_status(state->workshops_dir));
}

Awaitable<Reply> handle_stt(StatePtr state, JsonBody body) {
    auto work = speech_to_text(state->base_dir, std::move(body.value));
    std::expected<std::string, HttpError> text = co_await std::move(work);
    if (!text) co_return Reply(std::move(text.error()));
    co_return text_reply_ok(std::move(*text));
}

Awaitable<Reply> handle_extract_doc(JsonBody body) {
    auto work = extract_document(std::move(body.value));
    std::expected<std::string, HttpError> text = co_await std::move(work);
    if (!text) co_return Reply(std::move(text.error()));
    co_return text_reply_ok(std::move(*text));
}

Awaitable<Reply> handle_voice_duplex(StatePtr state, PathTextIndex path, JsonBody body) {
    auto load = [&] { return load_workshop(*state, path.text); };
    // This copy serves only to build the request; the note is later written into a newer one.
    std::optional<Json> doc = co_await run_blocking(load);
    if (!doc) co_return error_reply_str(404, store_text::kWorkshopNotFoundShort);

    const std::uint16_t port = duplex_port(get_member(body.value, "voicePort"));
    const std::string* audio = as_str(get_member(body.value, "audioBase64"));
    const std::string request = dump_json(duplex_request(*doc, path.index, audio ? *audio : std::string()));
    const std::string url = engine_url(port, "/api/duplex");
    const auto timeout = voice_timings().duplex_turn;
    auto send = [&] { return engine_exchange("POST", url, request, timeout); };
    std::expected<Json, EngineFailure> answer = co_await run_blocking(send);
    if (!answer) co_return error_reply(500, duplex_failure(answer.error()));

    // The pointers taken from `said` point into `answer`, which has to outlive the store step that
    // reads them.
    const Json& said = *answer;
    // An empty transcript or reply is replaced as well as a missing one, whereas an empty
    // `mimeType` or `model` further down is kept and only a missing one gets a default.
    const std::string transcript = text_or(said, "transcript", voice_text::kDefaultTranscript);
    const std::string reply_text = text_or(said, "replyText", voice_text::kDefaultReply);
    const std::string* audio_reply = as_str(get_member(said, "replyAudioBase64"));
    const std::string* mime = as_str(get_member(said, "mimeType"));
    const std::string* model = as_str(get_member(said, "model"));

    // The turn took long: its note goes into a fresh load, under the workshop's lock.
    auto change = [&](Json& doc) -> std::expected<Json, HttpError> {
        // For index 2 the path is "/steps/2". A workshop without that step gets no note, but the
        // caller still receives the engine's answer.
        if (Json* step = ptr_get_mut(doc, "/steps/" + std::to_string(path.index)))
            append_step_note(*step, fill_template(voice_text::kTurnNote, {transcript}), reply_text, true);
        Json reply = Json::object();
        reply["transcript"] = transcript;
        reply["reply"] = reply_text;
        reply["replyAudioBase64"] = audio_reply ? *audio_reply : std::string();
        reply["mimeType"] = mime ? *mime : std::string(voice_text::kWavMime);
        reply["model"] = model ? *model : std::string(voice_text::kDefaultDuplexModel);
        return reply;
    };
    auto store = [&] {
        return change_stored_workshop(*state, path.text, store_text::kWorkshopNotFoundShort, change);
    };
    Reply reply = co_await run_blocking(store);
    co_return reply;
}

} // namespace zarn
