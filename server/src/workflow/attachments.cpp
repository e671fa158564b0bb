/*
 * Takes posted images through to a guidance message: it picks the usable ones, has a vision model
 * read them in batches, files them as board photos on a step and words the message that carries
 * the reading on. The order of the accepted list fixes both batch positions and photo order. A
 * failed batch costs only its own text, and the message builders have wordings for an empty
 * result.
 */
#include "workflow/attachments.hpp"

#include "ollama/chat_client.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

std::vector<Attachment> accepted_attachments(Json* images) {
    std::vector<Attachment> out;
    if (!images || !images->is_array()) return out;
    // The limit counts entries looked at, not accepted, so an unusable entry among the first
    // kMaxAttachments still takes up a place.
    const std::size_t looked_at = std::min(images->size(), kMaxAttachments);
    for (std::size_t k = 0; k < looked_at; ++k) {
        Json& entry = (*images)[k];
        Json* url = entry.is_object() ? ptr_get_mut(entry, "/dataUrl") : nullptr;
        if (!url || !url->is_string()) continue;
        std::string& stored = url->get_ref<std::string&>();
        std::string_view image = trim(stored);
        if (image.empty() || image.size() > kMaxAttachmentBytes) continue;
        Attachment a;
        // With nothing trimmed the string is moved out, which spares a copy of a large data URL;
        // the caller must not rely on that entry's `dataUrl` afterwards.
        a.image = image.size() == stored.size() ? std::move(stored) : std::string(image);
        if (const std::string* name = as_str(get_member(entry, "name"))) {
            std::string_view n = trim(*name);
            // The number is the place in the posted list: if the second of three entries is
            // skipped, a blank name on the third still gives 3.
            a.name = n.empty() ? fill_template(gt::kAttachmentNameNumbered, {std::to_string(k + 1)})
                               : std::string(n);
        } else {
            a.name = std::string(gt::kAttachmentName);
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::size_t batch_size_for(std::uint32_t probed) {
    // Zero gives the fallback, since a batch size of zero would mean that nothing is read.
    if (probed == 0) return kFallbackBatchSize;
    return std::min<std::size_t>(probed, kMaxImagesPerRequest);
}

std::size_t batch_count(std::size_t count, std::size_t batch_size) {
    // Rounds up: 5 images in batches of 2 give (5 + 2 - 1) / 2 = 3.
    return batch_size == 0 ? 0 : (count + batch_size - 1) / batch_size;
}

// Batches run one after another. The reference arguments are used across each await, so the caller
// must keep them alive until the result is there.
Awaitable<std::string> recognize_attachments(const std::vector<Attachment>& attachments, std::uint64_t step,
                                             std::size_t batch_size, const EngineSettings& settings,
                                             std::int32_t num_predict,
                                             const std::function<void(const BatchSpan&)>& before_batch) {
    const std::size_t count = attachments.size();
    const std::size_t batches = batch_count(count, batch_size);
    const std::string_view prompt = step < kStepCount ? gt::kVisionPrompts[step] : std::string_view();
    std::string recognized;
    for (std::size_t b = 1; b <= batches; ++b) {
        // Positions count from 1 and include both ends: 5 images in twos give 1-2, 3-4 and 5-5,
        // the min shortening the last.
        BatchSpan span{b, (b - 1) * batch_size + 1, std::min((b - 1) * batch_size + batch_size, count)};
        if (before_batch) before_batch(span);
        const std::string first = std::to_string(span.first);
        const std::string last = std::to_string(span.last);
        const std::string number = std::to_string(b);
        const std::string total = std::to_string(batches);
        const std::string all = std::to_string(count);
        VisionChatRequest request;
        request.port = settings.port;
        request.model = settings.model;
        request.system = std::string(gt::kVisionSystem);
        request.user = batches < 2
                           ? std::string(prompt)
                           : fill_template(gt::kBatchPromptNote, {prompt, number, total, first, last, all});
        for (std::size_t k = span.first; k <= span.last; ++k)
            request.images.push_back(attachments[k - 1].image);
        request.num_predict = num_predict;
        auto answer = co_await vision_chat(request);
        // A failed or blank batch is skipped. The headers carry batch number and range, so the
        // remaining text still says which images it covers.
        if (!answer) continue;
        std::string_view text = trim(*answer);
        if (text.empty()) continue;
        if (!recognized.empty()) recognized += "\n\n";
        recognized += batches < 2 ? std::string(text)
                                  : fill_template(gt::kBatchAnswerHeader, {first, last, number, total, text});
    }
    co_return recognized;
}

bool file_board_photos(Json& doc, std::uint64_t step, const std::vector<Attachment>& attachments,
                       std::string_view caption, std::string_view recognized) {
    Json* s = step_at(doc, step);
    if (!s) return false;
    Json& photos = (*s)["boardPhotos"];
    if (!photos.is_array()) photos = Json::array();
    for (const Attachment& a : attachments) {
        Json photo = Json::object();
        photo["id"] = uuid_v4();
        photo["dataUrl"] = a.image;
        photo["name"] = a.name;
        photo["caption"] = caption;
        // Each photo gets the text of the whole upload, as the reading is not split by image.
        photo["ocrText"] = recognized;
        photo["uploadedAt"] = rfc3339_now();
        photos.push_back(std::move(photo));
    }
    return true;
}

std::string message_with_recognition(std::string_view message, std::string_view recognized,
                                     std::size_t count) {
    const std::string n = std::to_string(count);
    // With nothing recognised the message goes on unchanged, and the upload count is mentioned
    // only if the message is empty too.
    if (!recognized.empty() && !message.empty())
        return fill_template(gt::kRouteRecognized, {message, n, recognized});
    if (!recognized.empty()) return fill_template(gt::kRouteRecognizedOnly, {n, recognized});
    if (message.empty()) return fill_template(gt::kUploadedOnly, {n});
    return std::string(message);
}

std::string job_message_with_recognition(std::string_view message, std::string_view recognized,
                                         std::size_t count, std::size_t batches) {
    const std::string n = std::to_string(count);
    const std::string t = std::to_string(batches);
    // The same choice of cases as in message_with_recognition, with the batch count added where
    // there is recognised text.
    if (!recognized.empty() && !message.empty())
        return fill_template(gt::kJobRecognized, {message, n, t, recognized});
    if (!recognized.empty()) return fill_template(gt::kJobRecognizedOnly, {n, t, recognized});
    if (message.empty()) return fill_template(gt::kUploadedOnly, {n});
    return std::string(message);
}

} // namespace zarn
