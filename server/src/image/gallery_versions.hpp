#pragma once
// The saved versions of step 05's proposal deck (`pptGallery`, `activePptId`) and storyboard
// (`storyboardGallery`, `activeStoryboardId`). Each call records the current deck or frames
// either as a new numbered version that becomes active, or by refreshing the active version in
// place. In memory only: the caller saves the document.
#include <optional>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// Nothing happens without a non-empty `/steps/4/pptSlides`. `new_version` false refreshes the
// entry named by `activePptId` when there is one, else adds a version.
void save_ppt_version(Json& doc, bool new_version);

// The same for `/steps/4/storyboardFrames`; a new version's title is the trimmed `label` when it
// is not blank, else made of the one-line idea or the frame count.
void save_storyboard_version(Json& doc, bool new_version,
                             std::optional<std::string_view> label = std::nullopt);

} // namespace zarn
