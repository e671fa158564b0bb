#pragma once
// Photos attached to a step message: which entries of the body's `images` are taken, how many go
// to the vision model per request, the recognition in batches, the `boardPhotos` entries filed
// on the step, and the message extended with the recognised text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"

namespace zarn {

struct Attachment {
    std::string image; // the trimmed data URL or bare base64 text
    std::string name;
};

inline constexpr std::size_t kMaxAttachments = 24;           // entries of `images` looked at
inline constexpr std::size_t kMaxAttachmentBytes = 16 << 20; // per trimmed `dataUrl`
inline constexpr std::size_t kMaxImagesPerRequest = 6;
inline constexpr std::size_t kFallbackBatchSize = 3;
inline constexpr std::int32_t kRouteVisionTokens = 650;
inline constexpr std::int32_t kJobVisionTokens = 700;

// The accepted attachments among the first 24 entries of `images` (an object whose `dataUrl`
// is a text of 1 to 16 MiB once trimmed), named by their trimmed `name` or a default. Image texts
// are moved out of `images` (they are large).
std::vector<Attachment> accepted_attachments(Json* images);

// Images per vision request from the probe's answer: 1..6 as given, more as 6, none as 3.
std::size_t batch_size_for(std::uint32_t probed);

// The number of batches of `count` images in groups of `batch_size`, rounded up.
std::size_t batch_count(std::size_t count, std::size_t batch_size);

struct BatchSpan {
    std::size_t number; // 1-based
    std::size_t first;  // 1-based, inclusive
    std::size_t last;
};

// Asks the vision model batch by batch, one request after the other, and joins the non-empty
// answers (with a header per batch when there are several). A failed request adds nothing.
// `before_batch` is called before each request (the job stores its progress there).
Awaitable<std::string> recognize_attachments(const std::vector<Attachment>& attachments, std::uint64_t step,
                                             std::size_t batch_size, const EngineSettings& settings,
                                             std::int32_t num_predict,
                                             const std::function<void(const BatchSpan&)>& before_batch);

// Appends one `boardPhotos` entry per attachment to the step object (the array is created when
// it is not one). False when the document has no step object at `step`.
[[nodiscard]] bool file_board_photos(Json& doc, std::uint64_t step,
                                     const std::vector<Attachment>& attachments, std::string_view caption,
                                     std::string_view recognized);

// The message the turn receives: the student's message with the recognised text, or the
// upload notice when both are empty. The job's texts also name the number of batches.
std::string message_with_recognition(std::string_view message, std::string_view recognized,
                                     std::size_t count);
std::string job_message_with_recognition(std::string_view message, std::string_view recognized,
                                         std::size_t count, std::size_t batches);

} // namespace zarn
