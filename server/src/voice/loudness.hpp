#pragma once
// Evens out the loudness of a synthesised WAV in place: an overall gain towards a fixed speech
// level, per-block gains (14,400 samples) within bounds of it, a slowly moving gain between
// blocks, and a soft limit above 0.85 full scale. Only 16-bit PCM is touched, and only the
// samples: the header stays as it is. Anything it cannot read is left unchanged.
#include <string>

namespace zarn {

void level_wav_loudness(std::string& wav);

} // namespace zarn
