/*
 * Keeps the interview records of step 02 and the step's flat places in agreement through one table
 * of pairs. `ensure_interview_list` copies from the flat places into the active record, and
 * `sync_active_interview` copies the other way and changes which record is active. Switching
 * overwrites the flat places, so edits made there must first be stored with
 * `ensure_interview_list` or they are lost.
 */
#include "workflow/interview_records.hpp"

#include <string>

#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// Record member and flat place, the same pairing in both directions. A flat place is a step key
// or, when `in_fields`, a field.
struct Pairing {
    std::string_view record_key;
    std::string_view flat_key;
    bool in_fields;
};

// Both copy directions loop over this table, so a new pair added here is carried both ways. The
// indexes into `kInterviewFields` depend on that array's order: quote, context, behaviour.
const std::array<Pairing, 6>& pairings() {
    static const std::array<Pairing, 6> list = {{
        {"transcript", "interviewTranscript", false},
        {"quoteOptions", "interviewQuotes", false},
        {"selectedQuote", gt::kInterviewFields[0], true},
        {"context", gt::kInterviewFields[1], true},
        {"behavior", gt::kInterviewFields[2], true},
        {"photoDataUrl", "discoveryPhoto", false},
    }};
    return list;
}

std::string string_or_empty(const Json* value) {
    const std::string* s = as_str(value);
    return s ? *s : std::string();
}

bool non_blank_member(const Json& record, std::string_view key) {
    const std::string* s = as_str(get_member(record, key));
    return s && !is_blank(*s);
}

} // namespace

bool ensure_interview_list(Json& doc, std::optional<std::string_view> name) {
    Json* step = step_at(doc, kInterviewStep);
    if (!step) return false;
    Json& list = (*step)["interviews"];
    if (!list.is_array()) list = Json::array();

    const Json& s = *step;
    std::string active_id = string_or_empty(get_member(s, "activeInterviewId"));
    const Json* fields = get_member(s, "fields");
    const std::string* named = fields ? as_str(get_member(*fields, gt::kIntervieweeField)) : nullptr;
    // A stored name of only spaces trims to empty here; the new record below then takes the
    // default interviewee instead.
    std::string default_name(trim(named ? std::string_view(*named) : gt::kDefaultInterviewee));
    Json flat = Json::object();
    for (const Pairing& p : pairings()) {
        const Json* value =
            p.in_fields ? (fields ? get_member(*fields, p.flat_key) : nullptr) : get_member(s, p.flat_key);
        // The quote list is copied as stored, while the other five places are reduced to text: a
        // value that is not a string becomes an empty string.
        if (p.record_key == "quoteOptions") {
            flat[std::string(p.record_key)] = value ? *value : Json::array();
        } else {
            flat[std::string(p.record_key)] = string_or_empty(value);
        }
    }

    std::string chosen;
    // The stored active id counts only if a record still carries it; a stale id leaves `chosen`
    // empty and the first record is tried next.
    for (const Json& record : list) {
        const std::string* id = as_str(get_member(record, "id"));
        if (!active_id.empty() && id && *id == active_id) {
            chosen = active_id;
            break;
        }
    }
    if (chosen.empty() && !list.empty()) {
        if (const std::string* first = as_str(get_member(list[0], "id"))) chosen = *first;
    }
    // Reached for an empty list, but also when the first record has no usable string id: a list of
    // one record without an id gets a second record, which becomes the active one.
    if (chosen.empty()) {
        Json record = flat;
        record["id"] = "int-" + uuid_v4();
        record["index"] = 1;
        if (name && !name->empty()) {
            record["interviewee"] = std::string(*name);
        } else {
            record["interviewee"] =
                default_name.empty() ? std::string(gt::kDefaultInterviewee) : default_name;
        }
        record["createdAt"] = rfc3339_now();
        chosen = record["id"].get<std::string>();
        list.push_back(std::move(record));
    }

    // `flat` holds just the six paired keys, so the record's id, index and creation time survive
    // the copy. The loop stops at the first match, so a later record with the same id is left
    // alone.
    for (Json& record : list) {
        const std::string* id = as_str(get_member(record, "id"));
        if (!id || *id != chosen) continue;
        if (name && !is_blank(*name)) record["interviewee"] = std::string(trim(*name));
        for (const auto& [key, value] : flat.items()) record[key] = value;
        break;
    }
    (*step)["activeInterviewId"] = chosen;
    return true;
}

bool sync_active_interview(Json& doc, std::string_view id) {
    Json* step = step_at(doc, kInterviewStep);
    if (!step) return true; // no step 02, so no record has the id
    const Json* list = get_member(*step, "interviews");
    if (!list || !list->is_array()) return true;
    const Json* found = nullptr;
    for (const Json& record : *list) {
        const std::string* rid = record.is_object() ? as_str(get_member(record, "id")) : nullptr;
        if (rid && *rid == id) {
            found = &record;
            break;
        }
    }
    if (!found) return true;
    Json& fields = (*step)["fields"];
    if (fields.is_null()) fields = Json::object();
    // Missing or null `fields` has just become an object; any other type, such as a string, is
    // refused here, before the active id or a flat place is changed.
    if (!fields.is_object()) return false;
    // A copy, so the writes into the step below cannot affect what is being read.
    const Json record = *found;
    (*step)["activeInterviewId"] = std::string(id);
    for (const Pairing& p : pairings()) {
        const Json* value = get_member(record, p.record_key);
        // A member the record lacks is written as an empty value rather than skipped; otherwise
        // the previously active interview's text would stay in the flat place and pass for this
        // one's.
        Json copy = value ? *value : (p.record_key == "quoteOptions" ? Json::array() : Json(""));
        if (p.in_fields) {
            fields[std::string(p.flat_key)] = std::move(copy);
        } else {
            (*step)[std::string(p.flat_key)] = std::move(copy);
        }
    }
    return true;
}

bool has_complete_interview(const Json& doc) {
    // The pointer counts from zero, so index 1 is step 02.
    const Json* list = ptr_get(doc, "/steps/1/interviews");
    if (!list || !list->is_array()) return false;
    for (const Json& record : *list) {
        if (!record.is_object()) continue;
        // Both parts must be in the same record: a quote in one interview and a context in another
        // do not count together.
        if (non_blank_member(record, "selectedQuote") &&
            (non_blank_member(record, "context") || non_blank_member(record, "behavior")))
            return true;
    }
    return false;
}

} // namespace zarn
