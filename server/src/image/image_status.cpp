/*
 * Combines two file searches into one status object: runtime found, weights found, and ready when
 * both hold. The same two flags pick the message, and the port is passed through unchanged.
 */
#include "image/image_status.hpp"

#include "image/image_texts.hpp"
#include "image/model_files.hpp"
#include "util/text.hpp"

namespace zarn {

Json image_engine_status(const std::filesystem::path& base_dir, const std::filesystem::path& models_dir,
                         std::uint16_t port) {
    const bool runtime = find_sdcpp_runtime(base_dir).has_value();
    const bool weights = find_image_model_files(base_dir, models_dir).has_value();
    const bool ready = runtime && weights;
    // Ready is tested first, so the next two branches each mean that exactly one part is missing;
    // with weights but no runtime, for example, the text asks for the runtime.
    std::string message;
    if (ready) {
        message = fill_template(image_text::kStatusReadyTemplate, {image_text::kStatusDevice});
    } else if (weights) {
        message = image_text::kStatusRuntimeMissing;
    } else if (runtime) {
        message = image_text::kStatusWeightsMissing;
    } else {
        message = image_text::kStatusNothing;
    }
    Json status = Json::object();
    status["activeBackend"] = ready ? "flux2-klein-4b" : "none";
    status["device"] = image_text::kStatusDevice;
    status["flux2Ready"] = ready;
    status["flux2WeightsReady"] = weights;
    status["installing"] = false;
    status["message"] = std::move(message);
    status["model"] = image_text::kStatusModel;
    status["ok"] = ready;
    status["port"] = port;
    status["sd15Ready"] = false;
    status["sdcppReady"] = runtime;
    status["zImageReady"] = false;
    status["zImageWeightsReady"] = false;
    return status;
}

} // namespace zarn
