/*
 * Builds a new workshop document in memory from trimmed caller texts, a random id, one timestamp
 * and fixed JSON templates. The templates are parsed on the first call and only read afterwards,
 * so changing one finished document cannot alter the next.
 */
#include "store/new_workshop.hpp"

#include "store/store_texts.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace {

// The neutral value of every key that later readers expect, so they find a null, an empty
// text, an empty list or false instead of a missing key.
constexpr std::string_view kStepTemplate =
    R"json({"canConfirm":false,"candidates":null,"chosen":null,"confirmed":false,"customPrototypeImage":null,"discoveryPhoto":null,"feedbackGrid":null,"fields":{},"generatedPrompt":null,"guideDraft":null,"guideVersion":0,"hmwChoice":null,"hmwOriginal":null,"hmwRewrites":[],"ideas":{"method":"S · 替换","phase":"start","scamperQuestion":"","seed":"","sketches":[],"variants":[],"votes":{}},"interviewQuotes":[],"interviewTranscript":"","needsReview":false,"notes":[],"personaChosen":null,"personaDetails":null,"prototypeImage":null,"ready":false,"storyApproved":false,"storyboardPanels":[],"studentQuestion":"","testChecklist":null})json";
constexpr std::string_view kEngineTemplate = R"json({"model":"qwen3.5:4b","port":11434})json";
// Both lists hold ten nulls, so indexes 0 to 9 exist in either from the start.
constexpr std::string_view kArtifactsTemplate =
    R"json({"drafts":[null,null,null,null,null,null,null,null,null,null],"saved":[null,null,null,null,null,null,null,null,null,null]})json";
constexpr std::string_view kReportTemplate = R"json({"confirmed":false,"facts":{},"markdown":null})json";

struct Templates {
    Json step = Json::parse(kStepTemplate);
    Json engine = Json::parse(kEngineTemplate);
    Json artifacts = Json::parse(kArtifactsTemplate);
    Json report = Json::parse(kReportTemplate);
};

// Parsed once; every document gets its own copies.
const Templates& templates() {
    // C++ makes concurrent first callers wait until this initialisation has finished.
    static const Templates t;
    return t;
}

} // namespace

Json new_workshop(std::string_view title, std::string_view team_name, std::string_view members) {
    const Templates& t = templates();
    std::string_view trimmed_title = trim(title);
    // Read once, because two readings could give createdAt and updatedAt different values.
    std::string now = rfc3339_now();
    Json doc = Json::object();
    doc["id"] = "ws-" + uuid_v4_simple().substr(0, 8);
    doc["title"] = std::string(trimmed_title.empty() ? store_text::kDefaultWorkshopTitle : trimmed_title);
    doc["teamName"] = std::string(trim(team_name));
    doc["members"] = std::string(trim(members));
    doc["createdAt"] = now;
    // The workshop list sorts on this text in descending order, so a later time puts the document
    // nearer the front.
    doc["updatedAt"] = now;
    doc["engine"] = t.engine;
    Json steps = Json::array();
    // Each push copies the template, so confirming one step leaves the other five unconfirmed, and
    // a new document counts 0 confirmed steps.
    for (int i = 0; i < 6; ++i) steps.push_back(t.step);
    doc["steps"] = std::move(steps);
    doc["artifacts"] = t.artifacts;
    doc["report"] = t.report;
    return doc;
}

} // namespace zarn
