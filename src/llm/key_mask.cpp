#include <llm/key_mask.hpp>

#include <shell/json.hpp>

#include <algorithm>

namespace morvantix {

KeyMask::KeyMask(std::string_view api_key)
{
    if (api_key.size() < k_min_masked_key_length)
        return;
    m_forms.emplace_back(api_key);
    // Providers answer in JSON, where a quote, a backslash or a non-ASCII
    // character of the key comes back escaped.
    auto escaped = shell::Json(std::string(api_key)).dump(-1, ' ', true, shell::Json::error_handler_t::replace);
    escaped = escaped.substr(1, escaped.size() - 2);
    if (escaped != api_key)
        m_forms.push_back(std::move(escaped));
    std::ranges::sort(m_forms, std::ranges::greater {}, &std::string::size);
}

std::string KeyMask::apply(std::string_view text) const
{
    if (m_forms.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto form = std::ranges::find_if(m_forms, [&](std::string const& f) { return text.substr(at).starts_with(f); });
        if (form == m_forms.end()) {
            ++at;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out.append(k_key_mask);
        at += form->size();
        copied = at;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace morvantix
