/*
 * Builds the server's router by handing register_routes a binder that turns each handler function
 * into a Handler and stores it under its pattern, then attaches the shared state.
 */
#include "core/routes.hpp"

#include "core/route_table.hpp"
#include "http/extract.hpp"

namespace zarn {

namespace {

struct HandlerBinder {
    Router router;

    template <class F> std::pair<std::string, Handler> bind(std::string method, std::string_view, F handler) {
        return {std::move(method), bind_handler(handler)};
    }
    void route(std::string_view pattern, std::initializer_list<std::pair<std::string, Handler>> methods) {
        MethodRouter m;
        for (const auto& [method, handler] : methods) m.on(method, handler);
        router.route(pattern, std::move(m));
    }
    template <class F> void fallback(std::string_view, F handler) { router.fallback(bind_handler(handler)); }
};

} // namespace

Router build_router(StatePtr state) {
    HandlerBinder binder;
    register_routes(binder);
    binder.router.set_state(std::move(state));
    // A member is not moved implicitly on return, and Router has only move operations, so the
    // std::move is required.
    return std::move(binder.router);
}

} // namespace zarn
