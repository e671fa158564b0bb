#pragma once
// The background jobs of the ideation step (step 04): a photographed Crazy 8s sheet read into up
// to eight ideas, and the three Top-3 idea cards written from the group's votes, photos and
// rounds. The step action stores {"status":"running"} under the job id and spawns the job; the job
// stores exactly one final record: done with {"workshop", ...} or error with a text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// The idea texts of a Crazy 8s answer: per line (trimmed, leading ASCII digits, spaces and the
// marks of `guidance_text::kCrazy8LeadingMarks` removed, trimmed again) the first eight that are
// not empty and do not mention a blank panel.
std::vector<std::string> parse_crazy8_sketches(std::string_view answer);

struct Crazy8Job {
    std::string workshop_id;
    std::string job_id;
    std::string model; // may be blank: the eight fallback texts are stored
    std::uint16_t port = 0;
    std::string data_url; // the sheet photo, trimmed and not empty
    std::string sheet_id; // a fresh uuid_v4()
    std::string photo_name;
};

// Reads the sheet, then loads the workshop and files the sheet in step 04's `crazy8Sheets`, its
// new ideas in the idea pool and a note. Done: {"workshop", "count"}.
Awaitable<void> run_crazy8_recognition_job(StatePtr state, Crazy8Job job);

// The three blank Top-3 cards ("top-1" .. "top-3", ranks 1 to 3, every text empty).
Json blank_top3_cards();

struct Top3Job {
    std::string workshop_id;
    std::string job_id;
    std::string model; // vision and card request; blank: the built-in texts
    std::uint16_t port = 0;
    std::vector<std::string> card_texts; // the students' text per card; the first three are read
};

// Reads the combined photo and each card's own photo, asks for three cards under a schema, fills
// what the model leaves empty with built-in texts, notes it. Done: {"workshop"}. Changes saved to
// the workshop while the model works are kept: the cards are written into a fresh load.
Awaitable<void> run_top3_photo_job(StatePtr state, Top3Job job);

} // namespace zarn
