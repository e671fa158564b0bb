/*
 * Reads a photographed sheet of sketches with the vision model and files it in the ideation step.
 * The answer is first cut into at most eight texts; only then does a callback, run through the
 * blocking pool, add the sheet, extend the step's pool of sketches and write a note. A blank model
 * or a failed request does not stop the filing, since numbered placeholder texts take the place of
 * the sketches.
 */
#include <algorithm>
#include <expected>

#include "ollama/chat_client.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_jobs.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr std::int32_t kTokens = 650;
constexpr std::size_t kPanels = 8;

// Strips digits, spaces and listed marks in any order until none is left in front, so "12 Map"
// becomes "Map". Entries of the mark list must not be empty: an empty one would match without
// shortening the line, and the loop would not end.
std::string_view strip_leading_marks(std::string_view line) {
    for (;;) {
        if (!line.empty() && ((line[0] >= '0' && line[0] <= '9') || line[0] == ' ')) {
            line.remove_prefix(1);
            continue;
        }
        auto mark = std::find_if(gt::kCrazy8LeadingMarks.begin(), gt::kCrazy8LeadingMarks.end(),
                                 [&](std::string_view m) { return line.starts_with(m); });
        if (mark == gt::kCrazy8LeadingMarks.end()) return line;
        line.remove_prefix(mark->size());
    }
}

// A missing value (a null pointer) gives false, so a caller that accepts a missing member has to
// test for it first.
bool is_object_or_null(const Json* value) {
    return value && (value->is_object() || value->is_null());
}

// Step 04 ready to take the sheet: an object (a null step becomes one) whose `ideas` is an object,
// null or missing. Nothing when the document has another shape.
Json* sheet_step(Json& doc) {
    Json* steps = doc.is_object() ? ptr_get_mut(doc, "/steps") : nullptr;
    if (!steps || !steps->is_array() || steps->size() <= kIdeationStep) return nullptr;
    Json& step = (*steps)[kIdeationStep];
    if (!is_object_or_null(&step)) return nullptr;
    if (step.is_null()) step = Json::object();
    const Json* ideas = get_member(step, "ideas");
    // Checked before anything is filed, so file_sheet only has to turn a null `ideas` into an
    // object before indexing it.
    if (ideas && !is_object_or_null(ideas)) return nullptr;
    return &step;
}

// The sheet keeps every text, while the pool takes only new ones without the fallback marker. With
// B already in the pool, the texts A, B, A add A once, and the sheet still lists all three.
void file_sheet(Json& step, const Crazy8Job& job, const std::vector<std::string>& texts, bool ai_powered) {
    Json& sheets = step["crazy8Sheets"];
    if (!sheets.is_array()) sheets = Json::array();
    Json sheet = Json::object();
    sheet["id"] = job.sheet_id;
    sheet["name"] = job.photo_name;
    sheet["dataUrl"] = job.data_url;
    sheet["ideas"] = texts;
    sheet["uploadedAt"] = rfc3339_now();
    sheets.push_back(std::move(sheet));

    Json& ideas = step["ideas"];
    if (ideas.is_null()) ideas = Json::object();
    Json& pool = ideas["sketches"];
    if (!pool.is_array()) pool = Json::array();
    for (const std::string& text : texts) {
        if (text.find(gt::kFallbackMarker) != std::string::npos) continue;
        // Compares with the pool as it grows, so a repeat within the same sheet is caught as well.
        if (std::find(pool.begin(), pool.end(), Json(text)) != pool.end()) continue;
        pool.push_back(text);
    }

    std::string lines;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) lines += '\n';
        lines += fill_template(gt::kNumberedLine, {std::to_string(k + 1), texts[k]});
    }
    append_step_note(step, std::string(gt::kCrazy8NoteValue) + job.photo_name,
                     fill_template(gt::kCrazy8NoteReply, {std::to_string(texts.size()), lines}), ai_powered);
}

} // namespace

std::vector<std::string> parse_crazy8_sketches(std::string_view answer) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // `pos` may equal the size: an empty answer or one ending in a line break then yields an empty
    // last line, which is skipped. After the last line `pos` is one past the size and the loop
    // ends.
    while (out.size() < kPanels && pos <= answer.size()) {
        std::size_t end = answer.find('\n', pos);
        if (end == std::string_view::npos) end = answer.size();
        const std::string_view line = trim(strip_leading_marks(trim(answer.substr(pos, end - pos))));
        pos = end + 1;
        // Skipped panels leave no gap: if the second of three is blank, the third becomes entry 2
        // and is numbered 2 in the note.
        if (line.empty() || line.find(gt::kBlankPanel) != std::string_view::npos) continue;
        out.emplace_back(line);
    }
    return out;
}

Awaitable<void> run_crazy8_recognition_job(StatePtr state, Crazy8Job job) {
    try {
        std::string answer;
        if (!is_blank(job.model)) {
            auto read = co_await vision_chat_single(job.port, job.model, gt::kCrazy8System, gt::kCrazy8Prompt,
                                                    job.data_url, kTokens);
            if (read) answer = std::move(*read);
        }
        std::vector<std::string> texts = parse_crazy8_sketches(answer);
        if (texts.empty())
            for (std::size_t k = 1; k <= kPanels; ++k)
                texts.push_back(fill_template(gt::kCrazy8Fallback, {std::to_string(k)}));
        const bool ai_powered = !is_blank(answer);

        // From the load to the save nothing waits, under the workshop's lock.
        const JobChange file = [&](Json& doc) -> std::expected<Json, std::string> {
            Json* step = sheet_step(doc);
            if (!step) return std::unexpected(std::string(kWorkshopShapeError));
            file_sheet(*step, job, texts, ai_powered);
            return Json{{"count", texts.size()}};
        };
        // Captures by reference, which holds because the job awaits the blocking call before its
        // locals go away.
        auto store = [&] {
            commit_job_change(*state, job.workshop_id, job.job_id, store_text::kWorkshopNotFoundThis, file);
        };
        co_await run_blocking(store);
    } catch (const std::exception& e) {
        put_job_error(job.job_id, std::string(kInternalError) + e.what());
    }
}

} // namespace zarn
