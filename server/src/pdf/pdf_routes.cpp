#include "pdf/pdf_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_export_pdf(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_export_pdf");
}

} // namespace zarn
