/*
 * Keeps the cancel flags of running streams in one map behind a guard, so inserting, cancelling
 * and removing each run as one locked step.
 */
#include <llm/stream_registry.hpp>

namespace morvantix {

ActiveStreamRegistry& ActiveStreamRegistry::global()
{
    static ActiveStreamRegistry registry;
    return registry;
}

void ActiveStreamRegistry::insert(std::string request_id, CancelFlag flag)
{
    m_streams.with([&](Streams& streams) { streams.insert_or_assign(std::move(request_id), std::move(flag)); });
}

bool ActiveStreamRegistry::cancel(std::string_view request_id)
{
    return m_streams.with([&](Streams& streams) {
        auto it = streams.find(request_id);
        if (it == streams.end())
            return false;
        it->second->cancel();
        return true;
    });
}

void ActiveStreamRegistry::remove(std::string_view request_id, std::function<void()> const& while_locked)
{
    m_streams.with([&](Streams& streams) {
        // The string_view lookup needs no temporary string, thanks to `std::less<>`.
        if (auto it = streams.find(request_id); it != streams.end())
            streams.erase(it);
        // Runs even when no entry was found; a cancel waiting for the lock then returns false.
        if (while_locked)
            while_locked();
    });
}

} // namespace morvantix
