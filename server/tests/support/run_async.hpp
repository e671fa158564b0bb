#pragma once
// Runs one coroutine of the server to its end on a private io_context and gives its result:
//
//   auto answer = zarn::test::run_async(chat(request));
//
// The awaitable starts only here, so whatever it refers to must live until this returns.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/blocking_pool.hpp"

namespace zarn::test {

template <class T> T run_async(Awaitable<T> task) {
    boost::asio::io_context ioc;
    auto result = boost::asio::co_spawn(ioc, std::move(task), boost::asio::use_future);
    ioc.run();
    return result.get();
}

} // namespace zarn::test
