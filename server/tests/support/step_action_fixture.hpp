#pragma once
// A server with one stored workshop for the step-action route: send actions, read back what was
// saved and answered, and change the stored document between actions.
#include <string>
#include <string_view>

#include "support/guidance_fixture.hpp"
#include "util/json.hpp"

namespace zarn::test {

class StepActionFixture : public GuidanceFixture {
  public:
    // POST .../steps/{step}/action with `body` as sent (any JSON value).
    HttpResult act_raw(const std::string& which, std::uint64_t step, const Json& body) {
        return server.post_json("/api/workshops/" + which + "/steps/" + std::to_string(step) + "/action",
                                dump_json(body));
    }
    // {"action": name} with the members of `extra`.
    HttpResult act(std::uint64_t step, std::string_view name, Json extra = Json::object()) {
        extra["action"] = name;
        return act_raw(id, step, extra);
    }

    // The stored workshop after `change`, saved.
    template <class Change> void edit(Change change) {
        Json doc = stored();
        change(doc);
        store(std::move(doc));
    }

    // The stored step `i`.
    Json step(std::uint64_t i) const { return stored()["steps"][i]; }
};

} // namespace zarn::test
