/*
 * Evens out the loudness of a 16-bit PCM WAV by rewriting its samples in place; the length and the
 * chunk headers stay as they are. It measures one level for the whole recording, derives a gain
 * for each block that stays near the overall gain, then glides between those gains sample by
 * sample and rounds off the peaks. Input that is not in this format, or has too few samples above
 * the floor, is left untouched.
 */
#include "voice/loudness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "voice/riff_bytes.hpp"

namespace zarn {

namespace {

constexpr double kTargetLevel = 0.1585; // about -16 dBFS
constexpr double kMinGain = 0.25;
constexpr double kMaxGain = 3.8;
constexpr double kLevelFloor = 0.01; // samples below this do not count towards the level
constexpr std::size_t kMinLevelSamples = 64;
constexpr double kSilentLevel = 0.0001;
constexpr std::size_t kBlockSamples = 14'400;
constexpr double kBlockFloor = 0.012;
constexpr std::size_t kMinBlockSamples = 256;
constexpr double kSilentBlock = 0.001;
constexpr double kBlockLow = 0.65;  // of the overall gain
constexpr double kBlockHigh = 1.55; // of the overall gain
// The share of the remaining gap closed per sample: after about 667 samples, roughly 63% of a
// change in gain has taken effect.
constexpr double kGainStep = 0.0015;
constexpr double kKnee = 0.85;
constexpr double kKneeWidth = 0.13;
constexpr double kCeiling = 0.99;
constexpr std::size_t kMinDataBytes = 128;

// The samples of the first "data" chunk, as offset and byte count, when a 16-bit PCM "fmt "
// chunk comes before it and it holds enough bytes.
bool find_pcm_samples(const std::string& wav, std::size_t& offset, std::size_t& bytes) {
    if (wav.size() < 44 || std::string_view(wav).substr(0, 4) != "RIFF" ||
        std::string_view(wav).substr(8, 4) != "WAVE")
        return false;
    bool pcm16 = false;
    std::uint64_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const std::string_view name = std::string_view(wav).substr(pos, 4);
        const std::uint64_t size = riff_u32(wav, pos + 4);
        const std::uint64_t start = pos + 8;
        // A chunk may declare more bytes than the file holds; only those present are used. The
        // loop condition guarantees that start does not pass the end, so the subtraction cannot
        // wrap.
        const std::uint64_t available = std::min<std::uint64_t>(size, wav.size() - start);
        if (name == "fmt " && available >= 16)
            pcm16 = riff_u16(wav, start) == 1 && riff_u16(wav, start + 14) == 16;
        if (name == "data") {
            if (!pcm16 || available < kMinDataBytes) return false;
            offset = start;
            bytes = available;
            return true;
        }
        // RIFF pads chunks of odd size with one byte, so a size of 5 moves on by 8 + 6 bytes. The
        // 64-bit position keeps a huge size from wrapping round.
        pos = start + size + (size & 1);
    }
    return false;
}

// Quiet samples are left out of both the sum and the divisor, so pauses do not pull the level down
// and inflate the gain.
double rms_above(const std::vector<double>& x, std::size_t from, std::size_t to, double floor,
                 std::size_t& count) {
    double sum = 0.0;
    count = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (std::fabs(x[i]) > floor) {
            sum += x[i] * x[i];
            ++count;
        }
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

} // namespace

void level_wav_loudness(std::string& wav) {
    std::size_t offset = 0, bytes = 0;
    if (!find_pcm_samples(wav, offset, bytes)) return;
    const std::size_t n = bytes / 2;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<std::int16_t>(riff_u16(wav, offset + 2 * i)) / 32768.0;

    std::size_t counted = 0;
    const double level = rms_above(x, 0, n, kLevelFloor, counted);
    if (counted < kMinLevelSamples || level < kSilentLevel) return;
    // A level of 0.05 gives a gain of 3.17, while 0.02 would ask for about 7.9 and is held at 3.8.
    const double gain = std::clamp(kTargetLevel / level, kMinGain, kMaxGain);

    std::vector<double> block_gain;
    for (std::size_t from = 0; from < n; from += kBlockSamples) {
        const std::size_t to = std::min(n, from + kBlockSamples);
        double g = gain;
        const double r = rms_above(x, from, to, kBlockFloor, counted);
        // A block with too little sound keeps the overall gain, so that near silence is not
        // boosted on its own. With an overall gain of 2, a block may range from 1.3 to 3.1.
        if (counted >= kMinBlockSamples && r > kSilentBlock)
            g = std::clamp(std::clamp(kTargetLevel / r, kBlockLow * gain, kBlockHigh * gain), kMinGain,
                           kMaxGain);
        block_gain.push_back(g);
    }

    // Starting at the first block's gain avoids a glide at the beginning. The list is not empty,
    // since the minimum data size guarantees at least 64 samples.
    double running = block_gain.front();
    for (std::size_t i = 0; i < n; ++i) {
        running += (block_gain[i / kBlockSamples] - running) * kGainStep;
        double y = x[i] * running;
        const double a = std::fabs(y);
        // Above the knee the curve flattens towards 0.85 + 0.13 = 0.98, so 1.2 comes out near
        // 0.979. It meets the straight part with the same slope, which avoids an audible corner.
        if (a > kKnee) y = std::copysign(kKnee + kKneeWidth * std::tanh((a - kKnee) / kKneeWidth), y);
        y = std::clamp(y, -kCeiling, kCeiling);
        const double scaled = std::clamp(std::round(y * 32767.0), -32768.0, 32767.0);
        // Going through the signed type keeps the two's complement bits of negative samples, which
        // are then stored low byte first as WAV requires.
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
        wav[offset + 2 * i] = static_cast<char>(v & 0xFF);
        wav[offset + 2 * i + 1] = static_cast<char>(v >> 8);
    }
}

} // namespace zarn
