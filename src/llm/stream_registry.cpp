#include <llm/stream_registry.hpp>

namespace morvantix {

ActiveStreamRegistry& ActiveStreamRegistry::global()
{
    static ActiveStreamRegistry registry;
    return registry;
}

void ActiveStreamRegistry::insert(std::string request_id, CancelFlag flag)
{
    std::lock_guard lock(m_mutex);
    m_streams.insert_or_assign(std::move(request_id), std::move(flag));
}

bool ActiveStreamRegistry::cancel(std::string_view request_id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(request_id);
    if (it == m_streams.end())
        return false;
    it->second->cancel();
    return true;
}

void ActiveStreamRegistry::remove(std::string_view request_id, std::function<void()> const& while_locked)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_streams.find(request_id); it != m_streams.end())
        m_streams.erase(it);
    if (while_locked)
        while_locked();
}

} // namespace morvantix
