/*
 * Reads the program's URL schemes from its settings once, at start, and keeps the list. The parser
 * goes down from the settings to "desktop" and then to "schemes": a level that is missing gives an
 * empty list, and one of the wrong type is an error. A single bad entry fails the whole list, and
 * start() then fails without touching the stored schemes.
 */
#include <shell/app.hpp>
#include <shell/services/deep_link.hpp>

#include <fmt/format.h>

namespace shell {

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool valid_scheme(std::string_view scheme)
{
    // Plain ranges, so the locale has no say. my-app passes; 1app fails on its first character.
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (scheme.empty() || !alpha(scheme.front()))
        return false;
    for (char c : scheme) {
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

} // namespace

std::expected<std::vector<std::string>, std::string> parse_deep_link_schemes(Json const* settings)
{
    std::vector<std::string> schemes;
    if (settings == nullptr || settings->is_null())
        return schemes;
    if (!settings->is_object())
        return std::unexpected(std::string("the deep-link settings are not an object"));
    auto desktop = settings->find("desktop");
    if (desktop == settings->end() || desktop->is_null())
        return schemes;
    if (!desktop->is_object())
        return std::unexpected(std::string("the deep-link settings' \"desktop\" is not an object"));
    auto list = desktop->find("schemes");
    // Only a missing key means no schemes here. A null, which the levels above accept, fails the
    // list check below.
    if (list == desktop->end())
        return schemes;
    if (!list->is_array())
        return std::unexpected(std::string("the deep-link schemes are not a list"));
    for (auto const& entry : *list) {
        // The replace handler matters for a string that is not valid UTF-8: dump() would otherwise
        // throw while the message is built.
        if (!entry.is_string() || !valid_scheme(entry.get_ref<std::string const&>()))
            return std::unexpected(fmt::format("the deep-link scheme {} is not a URL scheme",
                entry.dump(-1, ' ', false, Json::error_handler_t::replace)));
        schemes.push_back(entry.get<std::string>());
    }
    return schemes;
}

std::expected<void, std::string> DeepLinkService::start(App& app)
{
    auto schemes = parse_deep_link_schemes(app.context().service_settings("deep-link"));
    if (!schemes)
        return std::unexpected(schemes.error());
    m_schemes = std::move(*schemes);
    return {};
}

} // namespace shell
