// bench-voice-stt FOLDER ROUNDS
//   FOLDER/base/stt-runtime/sherpa-onnx-offline    the stand-in recogniser (bench-fake-sherpa)
//   FOLDER/recording.wav                            the recording
// Each round turns the recording into text the way POST /api/voice/stt does (the body text as it
// arrives, read as the HTTP layer reads it, speech_to_text, the reply written), and, right
// before it, runs the yardstick: ffmpeg alone converting the same file with the same options.
// Interleaving the two keeps a busy machine from favouring either. Prints the best and median
// wall time of each and the ratio of the bests, and the same for the processor time (this
// process and its children, user and system), which a shared machine disturbs less. The median
// of each round's own ratio pairs runs that met the same load, so it wavers least of all.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/extract.hpp"
#include "platform/process.hpp"
#include "store/doc_json.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "voice/speech_to_text.hpp"
#include "round_timing.hpp"

namespace fs = std::filesystem;

namespace {

using zarn::bench::median;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Processor time used so far by this process and its reaped children.
double cpu_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

bool ffmpeg_alone(const fs::path& in, const fs::path& out) {
    zarn::SpawnOptions o;
    o.program = "ffmpeg";
    o.args = {"-y", "-i", in.string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", out.string()};
    auto r = zarn::run_process(o);
    return r && r->status.success();
}

void report(const char* what, std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    std::printf("%s: best %.4f s, median %.4f s per recording\n", what, times.front(),
                times[times.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-voice-stt FOLDER ROUNDS\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int rounds = std::stoi(argv[2]);
    const fs::path base = dir / "base";
    auto wav = zarn::read_file(dir / "recording.wav");
    if (!wav) return 1;
    const std::string body =
        zarn::dump_json(zarn::Json{{"audioBase64", zarn::encode_base64(*wav)}, {"lang", "en"}});

    std::vector<double> ours, yardstick, ours_cpu, yardstick_cpu, round_ratio, round_ratio_cpu;
    std::size_t pieces = 0;
    for (int r = 0; r < rounds; ++r) {
        double c0 = cpu_seconds();
        auto y0 = Clock::now();
        if (!ffmpeg_alone(dir / "recording.wav", dir / "converted.wav")) return 1;
        yardstick.push_back(seconds(y0, Clock::now()));
        yardstick_cpu.push_back(cpu_seconds() - c0);

        c0 = cpu_seconds();
        auto t0 = Clock::now();
        auto parsed = zarn::read_json(body, zarn::body_read_limits(body.size()));
        if (!parsed) return 1;
        boost::asio::io_context ioc;
        auto done = boost::asio::co_spawn(ioc, zarn::speech_to_text(base, std::move(*parsed)),
                                          boost::asio::use_future);
        ioc.run();
        auto text = done.get();
        if (!text) {
            std::fprintf(stderr, "speech to text failed: %d %s\n", text.error().status,
                         text.error().message.c_str());
            return 1;
        }
        const std::string reply = zarn::dump_json(zarn::Json{{"ok", true}, {"text", *text}});
        ours.push_back(seconds(t0, Clock::now()));
        ours_cpu.push_back(cpu_seconds() - c0);
        round_ratio.push_back(ours.back() / yardstick.back());
        round_ratio_cpu.push_back(ours_cpu.back() / yardstick_cpu.back());
        pieces = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + 1;
    }
    std::printf("%d rounds, %zu bytes of WAV, %zu pieces recognised\n", rounds, wav->size(), pieces);
    report("ours, wall", ours);
    report("ffmpeg alone, wall", yardstick);
    report("ours, processor", ours_cpu);
    report("ffmpeg alone, processor", yardstick_cpu);
    std::printf("ratio ours/yardstick (best wall): %.2f, (best processor): %.2f (goal <= 1.50)\n",
                ours.front() / yardstick.front(), ours_cpu.front() / yardstick_cpu.front());
    std::printf("ratio ours/yardstick in the same round, median: %.2f wall, %.2f processor\n",
                median(round_ratio), median(round_ratio_cpu));
    return 0;
}
