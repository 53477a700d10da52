// The registry of running streams: request id to the run's cancel flag, one
// map for the process behind one lock taken for a single step at a time.
#pragma once

#include <shell/guarded.hpp>
#include <shell/http_client.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace morvantix {

// Cancelling it also ends the run's transfer at once, whatever it waits for.
using CancelFlag = std::shared_ptr<shell::http::Cancellation>;

class ActiveStreamRegistry {
public:
    // The process's registry, created on first use and kept to the end.
    static ActiveStreamRegistry& global();

    // `stream_llm`: an entry under an id that is already there replaces it.
    void insert(std::string request_id, CancelFlag flag);
    // `cancel_llm`: sets the flag of the entry found; false when there is none.
    // Ids are compared byte for byte.
    bool cancel(std::string_view request_id);
    // The stream task, when it ends. `while_locked` runs after the removal
    // with the lock still held: the terminal messages that must not be
    // overtaken by a successful cancel are sent there.
    void remove(std::string_view request_id, std::function<void()> const& while_locked = {});

private:
    using Streams = std::map<std::string, CancelFlag, std::less<>>;
    shell::Guarded<Streams> m_streams;
};

} // namespace morvantix
