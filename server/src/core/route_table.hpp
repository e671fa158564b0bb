/*
 * Lists the API's routes in one place, as a template that feeds them to whatever Binder it is
 * given. For each path, bind is called per method with the handler's name and address, and route
 * then receives the pattern with the resulting entries; the web UI fallback is handed over last.
 * Because handlers arrive with their own signatures, a Binder can tell from the parameter types
 * which request pieces to take. Nothing is stored here: the result lies in the Binder.
 */
#pragma once
// The route table: every method and path of the API with its handler, in registration order,
// and the static-UI fallback. A Binder turns (method, handler name, handler) into a router entry;
// the server binds the handlers themselves, tests may bind stand-ins of the same signature.
//
//   struct Binder {
//     std::pair<std::string, Handler> bind(std::string method, std::string_view name, F handler);
//     void route(std::string_view pattern, std::initializer_list<std::pair<std::string, Handler>>);
//     void fallback(std::string_view name, F handler);
//   };
#include "core/health.hpp"
#include "http/static_files.hpp"
#include "image/image_routes.hpp"
#include "models/model_routes.hpp"
#include "ollama/engine_routes.hpp"
#include "pdf/pdf_routes.hpp"
#include "plexa/plexa_routes.hpp"
#include "store/job_routes.hpp"
#include "store/workshop_routes.hpp"
#include "update/update_routes.hpp"
#include "voice/voice_routes.hpp"
#include "workflow/guidance_routes.hpp"
#include "workflow/step_action_routes.hpp"

namespace zarn {

// The Binder comes by reference because the routes gather in it. A new route needs its handler
// declared by one of the headers above. The name text matches the function on every line here, and
// the compiler checks only the function, so change the two together.
template <class Binder> void register_routes(Binder& b) {
    // The braces hold one entry per method. They are evaluated left to right before route runs,
    // and the list lives only until the call ends, so a Binder must copy the entries it keeps.
    b.route("/api/health", {b.bind("GET", "handle_health", &handle_health)});
    b.route("/api/update/check", {b.bind("GET", "handle_update_check", &handle_update_check)});
    b.route("/api/update/status", {b.bind("GET", "handle_update_status", &handle_update_status)});
    b.route("/api/update/download", {b.bind("POST", "handle_update_download", &handle_update_download)});
    b.route("/api/update/install", {b.bind("POST", "handle_update_install", &handle_update_install)});
    b.route("/api/update/web-sync", {b.bind("POST", "handle_web_sync", &handle_web_sync)});
    b.route("/api/engine/status", {b.bind("GET", "handle_engine_status", &handle_engine_status)});
    b.route("/api/engine/start", {b.bind("POST", "handle_engine_start", &handle_engine_start)});
    b.route("/api/engine/test", {b.bind("POST", "handle_engine_test", &handle_engine_test)});
    b.route("/api/voice/status", {b.bind("GET", "handle_voice_status", &handle_voice_status)});
    b.route("/api/voice/start", {b.bind("POST", "handle_voice_start", &handle_voice_start)});
    b.route("/api/voice/tts", {b.bind("POST", "handle_tts", &handle_tts)});
    // Both methods of this path go into one route call; a second call with the same pattern would
    // depend on how the Binder treats repeats.
    b.route("/api/voice/cloud", {b.bind("GET", "handle_get_cloud_voice", &handle_get_cloud_voice),
                                 b.bind("POST", "handle_post_cloud_voice", &handle_post_cloud_voice)});
    b.route("/api/voice/stt", {b.bind("POST", "handle_stt", &handle_stt)});
    b.route("/api/voice/extract-doc", {b.bind("POST", "handle_extract_doc", &handle_extract_doc)});
    b.route("/api/plexa/status", {b.bind("GET", "handle_plexa_status", &handle_plexa_status)});
    b.route("/api/plexa/tevo3d/search", {b.bind("POST", "handle_tevo3d_search", &handle_tevo3d_search)});
    // The colon marks a parameter: /api/plexa/tevo3d/object/42 gives :id the value 42.
    b.route("/api/plexa/tevo3d/object/:id", {b.bind("GET", "handle_tevo3d_object", &handle_tevo3d_object)});
    b.route("/api/plexa/tevo3d/asset", {b.bind("GET", "handle_tevo3d_asset", &handle_tevo3d_asset)});
    b.route("/api/image/status", {b.bind("GET", "handle_image_status", &handle_image_status)});
    b.route("/api/image/start", {b.bind("POST", "handle_image_start", &handle_image_start)});
    b.route("/api/image/test", {b.bind("POST", "handle_image_test", &handle_image_test)});
    b.route("/api/image/cancel", {b.bind("POST", "handle_image_cancel", &handle_image_cancel)});
    b.route("/api/jobs/:job_id", {b.bind("GET", "handle_get_job", &handle_get_job)});
    b.route("/api/models/catalog", {b.bind("GET", "handle_models_catalog", &handle_models_catalog)});
    b.route("/api/models/download", {b.bind("POST", "handle_models_download", &handle_models_download)});
    b.route("/api/models/pause", {b.bind("POST", "handle_models_pause", &handle_models_pause)});
    b.route("/api/models/delete", {b.bind("POST", "handle_models_delete", &handle_models_delete)});
    b.route("/api/export/pdf", {b.bind("POST", "handle_export_pdf", &handle_export_pdf)});
    b.route("/api/workshops", {b.bind("GET", "handle_list_workshops", &handle_list_workshops),
                               b.bind("POST", "handle_create_workshop", &handle_create_workshop)});
    b.route("/api/workshops/:id/cover", {b.bind("GET", "handle_get_cover", &handle_get_cover)});
    b.route("/api/workshops/:id", {b.bind("GET", "handle_get_workshop", &handle_get_workshop),
                                   b.bind("PATCH", "handle_update_workshop", &handle_update_workshop),
                                   b.bind("DELETE", "handle_delete_workshop", &handle_delete_workshop)});
    b.route("/api/workshops/:id/steps/:idx/enter", {b.bind("POST", "handle_enter_step", &handle_enter_step)});
    // The two parameters fill PathTextIndex in order: /api/workshops/w7/steps/2/message gives the
    // text w7 and the index 2. A step that is not an unsigned number is rejected before the
    // handler runs.
    b.route("/api/workshops/:id/steps/:idx/message",
            {b.bind("POST", "handle_step_message", &handle_step_message)});
    b.route("/api/workshops/:id/steps/:idx/action",
            {b.bind("POST", "handle_step_action", &handle_step_action)});
    b.route("/api/workshops/:id/steps/:idx/voice-duplex",
            {b.bind("POST", "handle_voice_duplex", &handle_voice_duplex)});
    // From here through the 3D file route the 4 is fixed text, so no step index is captured. A
    // path ending in /steps/3/generate-image fits no pattern, as the :idx routes end in enter,
    // message, action or voice-duplex. Keeping those endings apart from the ones below also stops
    // a path from fitting two patterns.
    b.route("/api/workshops/:id/steps/4/generate-image",
            {b.bind("POST", "handle_generate_image", &handle_generate_image)});
    b.route("/api/workshops/:id/steps/4/generate-storyboard-frame",
            {b.bind("POST", "handle_generate_storyboard_frame", &handle_generate_storyboard_frame)});
    b.route("/api/workshops/:id/steps/4/generate-ppt-slide",
            {b.bind("POST", "handle_generate_ppt_slide", &handle_generate_ppt_slide)});
    b.route("/api/workshops/:id/steps/4/plexa-options",
            {b.bind("POST", "handle_plexa_options", &handle_plexa_options)});
    b.route("/api/workshops/:id/steps/4/generate-3d",
            {b.bind("POST", "handle_generate_3d", &handle_generate_3d)});
    // The two parameters are :id and :filename, since 4 and 3d are fixed text:
    // /api/workshops/w7/steps/4/3d/a.glb yields w7 and a.glb.
    b.route("/api/workshops/:id/steps/4/3d/:filename",
            {b.bind("GET", "handle_get_3d_file", &handle_get_3d_file)});
    b.route("/api/workshops/:id/artifacts/:card_idx",
            {b.bind("PUT", "handle_save_artifact_card", &handle_save_artifact_card)});
    b.route("/api/workshops/:id/report/fact",
            {b.bind("POST", "handle_set_report_fact", &handle_set_report_fact)});
    b.route("/api/workshops/:id/report/generate",
            {b.bind("POST", "handle_generate_report", &handle_generate_report)});
    b.route("/api/workshops/:id/report/markdown",
            {b.bind("GET", "handle_get_report_markdown", &handle_get_report_markdown)});
    b.route("/api/workshops/:id/report", {b.bind("PUT", "handle_save_report", &handle_save_report)});
    // Takes neither a method nor a pattern, and the handler goes in directly, without bind. Paths
    // that no pattern above matches end up here, so a mistyped API path also reaches serve_web_ui.
    b.fallback("serve_web_ui", &serve_web_ui);
}

} // namespace zarn
