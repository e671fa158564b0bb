#pragma once
// One child process that the server keeps for the life of the process, tied to the port it was
// started for: the local LLM engine, the voice-duplex service. Nothing watches the child; each
// start looks at the slot under its lock.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace zarn {

class PortChildSlot {
  public:
    using Spawn = std::function<std::expected<ChildProcess, std::string>()>;

    // Under the slot's lock, makes sure a child of ours runs for `port`: one that runs for it is
    // kept and nothing is started; one that ended is reaped and started again; one for another
    // port is ended with its process group, and waited for, first. `spawn` starts the new child;
    // its error is returned and the slot stays empty. Blocking: call it on the blocking pool.
    std::optional<std::string> ensure(std::uint16_t port, const Spawn& spawn);

    // Reaps the child when it has ended meanwhile, so that no zombie waits for the next start.
    // Never waits for the lock (a start holding it reaps the child itself): safe on an io thread.
    void reap_if_ended();

    // Ends the child, if there is one, and empties the slot; the pid of the child it held.
    std::optional<int> end();

  private:
    std::mutex mutex_;
    std::optional<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

} // namespace zarn
