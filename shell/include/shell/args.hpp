// Taking command arguments by key from a call's payload, with the error texts
// the pages see: "invalid args `{key}` for command `{name}`: {detail}".
#pragma once

#include <shell/channel.hpp>
#include <shell/invoke.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The command name as it appears in argument errors: the bare command of a
// "plugin:svc|cmd" call, the whole name otherwise.
std::string_view command_name_for_errors(std::string_view full_name);

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);

// A JSON value named the way the JSON reader's type errors name it: "null",
// "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(Json const& value);

// "invalid type: {described value}, expected {expected}".
std::string invalid_type_text(Json const& value, std::string_view expected);

// Converting one JSON value to an argument type. The error is the JSON
// reader's message ("invalid type: string \"true\", expected a boolean").
template<typename T>
struct ArgConverter;

template<>
struct ArgConverter<std::string> {
    static std::expected<std::string, std::string> convert(Json const&, Invoke const&);
};
template<>
struct ArgConverter<bool> {
    static std::expected<bool, std::string> convert(Json const&, Invoke const&);
};
template<>
struct ArgConverter<double> {
    static std::expected<double, std::string> convert(Json const&, Invoke const&);
};
template<>
struct ArgConverter<std::int64_t> {
    static std::expected<std::int64_t, std::string> convert(Json const&, Invoke const&);
};
template<>
struct ArgConverter<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> convert(Json const&, Invoke const&);
};
template<>
struct ArgConverter<Json> {
    static std::expected<Json, std::string> convert(Json const& value, Invoke const&) { return value; }
};
template<>
struct ArgConverter<Channel> {
    static std::expected<Channel, std::string> convert(Json const&, Invoke const&);
};

namespace detail {
// The value under `key`, nullptr when missing, or the final error text.
std::expected<Json const*, std::string> lookup_arg(Invoke const& call, std::string_view key);
}

template<typename T>
std::expected<T, std::string> required_arg(Invoke const& call, std::string_view key)
{
    auto found = detail::lookup_arg(call, key);
    if (!found)
        return std::unexpected(found.error());
    auto name = command_name_for_errors(call.command);
    if (*found == nullptr)
        return std::unexpected(invalid_args_text(name, key,
            "command " + std::string(name) + " missing required key " + std::string(key)));
    auto value = ArgConverter<T>::convert(**found, call);
    if (!value)
        return std::unexpected(invalid_args_text(name, key, value.error()));
    return std::move(*value);
}

// A missing key and JSON null both give none.
template<typename T>
std::expected<std::optional<T>, std::string> optional_arg(Invoke const& call, std::string_view key)
{
    auto found = detail::lookup_arg(call, key);
    if (!found)
        return std::unexpected(found.error());
    if (*found == nullptr || (*found)->is_null())
        return std::optional<T> {};
    auto value = ArgConverter<T>::convert(**found, call);
    if (!value)
        return std::unexpected(invalid_args_text(command_name_for_errors(call.command), key, value.error()));
    return std::optional<T> { std::move(*value) };
}

} // namespace shell
