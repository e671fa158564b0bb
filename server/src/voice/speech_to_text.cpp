#include "voice/speech_to_text.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"
#include "voice/sensevoice.hpp"
#include "voice/speech_runtime.hpp"
#include "voice/stt_audio.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

HttpError failure(std::string message) {
    return HttpError{speech_to_text_failure_status(message), std::move(message)};
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// A recording's piece files are written and removed on this many threads at most (the one
// asking among them): each is a separate file, so they go into the page cache side by side.
constexpr std::size_t kFileWorkers = 4;

// Runs `work` on a thread of its own, so that it goes on beside what the caller does next; the
// returned future waits for it when it is dropped. Without a thread to be had it runs at once.
template <class Work> std::future<void> beside(Work work) {
    try {
        return std::async(std::launch::async, work); // a copy: `work` stays whole for the fallback
    } catch (const std::system_error&) {
        work();
        return {};
    }
}

// `each(i)` for every i below `count`, spread over up to kFileWorkers threads, every one taking
// each kFileWorkers-th index; returns when all are done.
template <class Each> void for_each_file(std::size_t count, const Each& each) {
    const std::size_t workers = std::min(kFileWorkers, count);
    auto share = [&](std::size_t first) {
        for (std::size_t i = first; i < count; i += workers) each(i);
    };
    std::vector<std::future<void>> others;
    for (std::size_t w = 1; w < workers; ++w) others.push_back(beside([&share, w] { share(w); }));
    if (workers > 0) share(0);
    for (auto& o : others)
        if (o.valid()) o.get();
}

void remove_all_quietly(const std::vector<fs::path>& files) {
    for_each_file(files.size(), [&](std::size_t i) { remove_quietly(files[i]); });
}

// Writes each piece as a piece file. The failure named is that of the first piece, in order,
// that cannot be written; pieces after a known failure are not tried.
std::expected<void, std::string> write_pieces(const std::vector<fs::path>& files,
                                              const std::vector<std::string_view>& pieces) {
    std::vector<std::string> errors(files.size());
    std::atomic<std::size_t> first_failure = files.size();
    for_each_file(files.size(), [&](std::size_t i) {
        if (i > first_failure.load()) return;
        const std::string header = pcm_wav_header(pieces[i].size());
        auto written = write_file_parts(files[i], {header, pieces[i]});
        if (written) return;
        errors[i] = std::move(written.error());
        std::size_t known = first_failure.load();
        while (i < known && !first_failure.compare_exchange_weak(known, i)) {
        }
    });
    const std::size_t failed = first_failure.load();
    if (failed < files.size()) return std::unexpected(std::move(errors[failed]));
    return {};
}

// What recognition needs once the pieces are on disk. No pieces: the answer is an empty text.
struct PreparedAudio {
    SttRuntime runtime;
    std::vector<fs::path> pieces;
    std::string language;
};

// ffmpeg's conversion to 16 kHz mono 16-bit PCM; true when it ran, exited with 0 and wrote a
// file.
bool convert_with_ffmpeg(const fs::path& raw, const fs::path& converted) {
    SpawnOptions options;
    options.program = "ffmpeg";
    options.args = {std::string(voice_text::kFfmpegInput[0]), std::string(voice_text::kFfmpegInput[1]),
                    raw.string()};
    for (std::string_view a : voice_text::kFfmpegOutput) options.args.emplace_back(a);
    options.args.push_back(converted.string());
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::null;
    auto ran = run_process(options);
    return ran && ran->status.success() && is_regular_file_nothrow(converted);
}

// A raw file written for ffmpeg, with the request token and temp folder that named it.
struct RawFile {
    std::string token;
    fs::path temp;
    AudioKind kind;
    fs::path path;
};

// Uploads whose text is at least this long and that need converting go from the text to the raw
// file as they are decoded, a piece at a time, and are never held decoded whole.
constexpr std::size_t kStreamedText = 1 << 20;
constexpr std::size_t kStreamedPiece = 1 << 20;

// The raw file of such an upload, or the request's failure; nothing when the upload is to be
// decoded whole instead (a shorter text, a WAV that is ready PCM, a text whose first quads do not
// decode, or no temp folder to be had).
std::optional<std::expected<RawFile, HttpError>> stream_to_raw_file(std::string_view payload) {
    if (payload.size() < kStreamedText) return std::nullopt;
    // The kind and the ready-PCM test read only the first 36 bytes.
    auto head = decode_base64_strict(payload.substr(0, 64));
    if (!head) return std::nullopt;
    const AudioKind kind = sniff_audio_kind(*head);
    if (kind == AudioKind::wav && is_ready_pcm_wav(*head)) return std::nullopt;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;

    RawFile raw{uuid_v4_simple(), std::move(temp), kind, {}};
    raw.path = raw.temp / fill_template(voice_text::kRawAudioName, {raw.token, audio_extension(kind)});
    // A fault in the text is named before a failure to write, as when the upload is decoded first.
    std::optional<FileWriter> file;
    std::optional<std::string> write_error;
    if (auto created = FileWriter::create(raw.path)) {
        file.emplace(std::move(*created));
    } else {
        write_error = std::move(created.error());
    }
    auto decoded = decode_base64_strict_pieces(payload, kStreamedPiece, [&](std::string_view piece) {
        if (write_error) return;
        if (auto written = file->write({piece}); !written) write_error = std::move(written.error());
    });
    if (decoded && !write_error) {
        if (auto closed = file->finish(); !closed) write_error = std::move(closed.error());
    }
    file.reset();
    if (!decoded || write_error) remove_quietly(raw.path);
    if (!decoded)
        return std::unexpected(failure(fill_template(voice_text::kAudioBase64Failed, {decoded.error()})));
    if (write_error)
        return std::unexpected(failure(fill_template(voice_text::kWriteRawAudioFailed, {*write_error})));
    return raw;
}

std::expected<PreparedAudio, HttpError> prepare_audio(const fs::path& base_dir, const Json& body) {
    const std::string* audio = as_str(get_member(body, "audioBase64"));
    std::string_view trimmed = audio ? trim(*audio) : std::string_view();
    if (trimmed.empty()) return std::unexpected(HttpError{400, std::string(voice_text::kMissingAudio)});
    const std::string* hint = as_str(get_member(body, "lang"));
    const std::string_view language = recognition_language(hint ? *hint : voice_text::kDefaultSttLanguage);

    if (trimmed.size() > kAudioTextLimit)
        return std::unexpected(failure(std::string(voice_text::kAudioTooLarge)));
    auto runtime = find_stt_runtime(base_dir);
    if (!runtime) return std::unexpected(failure(std::string(voice_text::kSttRuntimeMissing)));

    std::string_view payload = trimmed;
    if (auto at = payload.find(voice_text::kBase64Marker); at != std::string_view::npos)
        payload.remove_prefix(at + voice_text::kBase64Marker.size());
    PreparedAudio prepared{std::move(*runtime), {}, std::string(language)};

    // The decoded upload when it is held whole: decoded at once, or, for one streamed to the raw
    // file, only when its unconverted samples are needed after all.
    std::string upload;
    bool held = false;
    auto upload_pcm = [&] {
        if (!held) {
            upload = std::move(*decode_base64_strict(payload)); // it has decoded once already
            held = true;
        }
        auto chunk = wav_data_chunk(upload);
        return chunk ? *chunk : std::string_view(upload).substr(44);
    };

    std::string token;
    fs::path temp;
    AudioKind kind;
    std::optional<fs::path> raw;
    std::string_view pcm;
    if (auto streamed = stream_to_raw_file(payload)) {
        if (!*streamed) return std::unexpected(std::move(streamed->error()));
        token = std::move((*streamed)->token);
        temp = std::move((*streamed)->temp);
        kind = (*streamed)->kind;
        raw = std::move((*streamed)->path);
    } else {
        auto decoded = decode_base64_strict(payload);
        if (!decoded)
            return std::unexpected(failure(fill_template(voice_text::kAudioBase64Failed, {decoded.error()})));
        upload = std::move(*decoded);
        held = true;
        if (upload.size() < kShortestUpload) return prepared;

        token = uuid_v4_simple();
        temp = fs::temp_directory_path();
        kind = sniff_audio_kind(upload);
        if (kind == AudioKind::wav && is_ready_pcm_wav(upload)) {
            pcm = upload_pcm();
        } else {
            raw = temp / fill_template(voice_text::kRawAudioName, {token, audio_extension(kind)});
            if (auto written = write_file(*raw, upload); !written) {
                remove_quietly(*raw);
                return std::unexpected(
                    failure(fill_template(voice_text::kWriteRawAudioFailed, {written.error()})));
            }
        }
    }

    std::string converted_bytes; // holds the PCM that `pcm` points into after a conversion
    // Files no longer needed are removed beside the work that follows; each removal is waited
    // for before this returns.
    std::future<void> raw_removal, converted_removal;
    if (raw) {
        const fs::path converted = temp / fill_template(voice_text::kConvertedAudioName, {token});
        const bool done = convert_with_ffmpeg(*raw, converted);
        raw_removal = beside([path = *raw] { remove_quietly(path); });
        if (done) {
            auto read = read_file(converted);
            converted_removal = beside([converted] { remove_quietly(converted); });
            if (!read)
                return std::unexpected(
                    failure(fill_template(voice_text::kReadConvertedAudioFailed, {read.error()})));
            converted_bytes = std::move(*read);
            auto chunk = wav_data_chunk(converted_bytes);
            if (chunk) pcm = *chunk;
        } else {
            // A failed run may have left part of its output behind.
            remove_quietly(converted);
            if (kind != AudioKind::wav) return std::unexpected(failure(std::string(voice_text::kUndecodableAudio)));
            pcm = upload_pcm();
        }
    }
    if (pcm.size() < kShortestPcmBytes) return prepared;

    const std::vector<std::string_view> pieces = pcm_pieces(pcm);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        prepared.pieces.push_back(temp / fill_template(voice_text::kPieceName, {token, std::to_string(i)}));
    if (auto written = write_pieces(prepared.pieces, pieces); !written) {
        remove_all_quietly(prepared.pieces);
        return std::unexpected(failure(fill_template(voice_text::kWritePieceFailed, {written.error()})));
    }
    return prepared;
}

} // namespace

std::uint16_t speech_to_text_failure_status(std::string_view message) {
    for (std::string_view mark : voice_text::kBadRequestMarks)
        if (message.find(mark) != std::string_view::npos) return 400;
    return 500;
}

Awaitable<std::expected<std::string, HttpError>> speech_to_text(fs::path base_dir, Json body) {
    auto prepare = [&] { return prepare_audio(base_dir, body); };
    std::expected<PreparedAudio, HttpError> prepared = co_await run_blocking(prepare);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    if (prepared->pieces.empty()) co_return std::string();

    std::expected<std::string, std::string> text = std::string();
    std::optional<std::string> task_failure;
    try {
        auto recognise = [&] {
            return transcribe_sensevoice_blocking(prepared->runtime, prepared->pieces, prepared->language);
        };
        text = co_await run_blocking(recognise);
    } catch (const std::exception& e) {
        task_failure = e.what();
    } catch (...) {
        task_failure = "unknown error";
    }
    auto cleanup = [&] { remove_all_quietly(prepared->pieces); };
    co_await run_blocking(cleanup);
    if (task_failure)
        co_return std::unexpected(failure(fill_template(voice_text::kSttTaskFailed, {*task_failure})));
    if (!text) co_return std::unexpected(failure(std::move(text.error())));
    co_return std::move(*text);
}

} // namespace zarn
