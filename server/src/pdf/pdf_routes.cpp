/*
 * Answers a request to export HTML as a PDF. The handler refuses missing or blank HTML with a 400,
 * then prints on the blocking pool, since a browser run would hold up an io thread. Inside that
 * job a copy may also go to a workshop's export folder, and the PDF bytes become the download.
 */
#include "pdf/pdf_routes.hpp"

#include <filesystem>

#include "pdf/pdf_export.hpp"
#include "pdf/pdf_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

namespace pt = pdf_text;

} // namespace

Awaitable<Reply> handle_export_pdf(StatePtr state, JsonBody body) {
    const std::string* html = as_str(get_member(body.value, "html"));
    if (!html || is_blank(*html)) co_return error_reply_str(400, pt::kMissingHtml);
    const std::string name = pdf_file_name(get_member(body.value, "filename"));
    const std::string* workshop = as_str(get_member(body.value, "workshopId"));
    const std::string base = fill_template(pt::kBaseAddress, {std::to_string(state->port)});

    // Captures by reference: the locals and `body`, which `html` points into, live in the
    // coroutine frame across the co_await.
    auto print = [&]() -> std::expected<std::string, std::string> {
        auto pdf = export_pdf_blocking(*html, base);
        // The copy is a convenience: the download goes out whether or not it was written, and a
        // failed one keeps the earlier copy.
        if (pdf && workshop)
            if (auto dir = make_export_folder(*state, *workshop)) write_export_copy(*dir / name, *pdf);
        return pdf;
    };
    auto pdf = co_await run_blocking(print);
    if (!pdf) co_return error_reply(500, std::move(pdf.error()));
    Reply reply = bytes_reply(200, std::string(pt::kPdfType), std::move(*pdf));
    reply.header("Cache-Control", std::string(pt::kNoStore));
    // "a b.pdf" is sent as "a%20b%2Epdf".
    reply.header("Content-Disposition", std::string(pt::kDispositionPrefix) + percent_encode_name(name));
    co_return reply;
}

} // namespace zarn
