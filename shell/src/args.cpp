/*
 * Turns the JSON payload of a call into typed C++ arguments and words the errors when that fails.
 * lookup_arg finds the value for a key, and the ArgConverter specialisations check its JSON type
 * before reading it, so a mismatch becomes an error text instead of a JSON exception. Those texts
 * are built from invalid_type_text, which describes the value that was received.
 */
#include <shell/args.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace shell {

// The text is the "got" half of a type error: 5 gives "integer `5`", while arrays and objects are
// named by kind without their contents.
std::string describe_json_value(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
        // The replace handler matters: by default dump throws on invalid UTF-8, and an error text
        // must not fail while it is being built.
        return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type_text(Json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// "plugin:opener|open_url" becomes "open_url"; a name without the prefix or the bar is returned
// whole. The result is a view into the argument and must not outlive it.
std::string_view command_name_for_errors(std::string_view full_name)
{
    if (!full_name.starts_with("plugin:"))
        return full_name;
    auto bar = full_name.find('|');
    if (bar == std::string_view::npos)
        return full_name;
    return full_name.substr(bar + 1);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

namespace detail {

// There are three outcomes: an error for a bytes payload, nullptr when the key is absent or the
// payload is no object, and otherwise a pointer into call.payload, valid only while that payload
// is unchanged. An explicit null in the JSON gives a non-null pointer to a null value.
std::expected<Json const*, std::string> lookup_arg(Invoke const& call, std::string_view key)
{
    auto name = command_name_for_errors(call.command);
    if (std::holds_alternative<Bytes>(call.payload))
        return std::unexpected(invalid_args_text(name, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name, key)));
    auto const& json = std::get<Json>(call.payload);
    if (!json.is_object())
        return nullptr;
    auto it = json.find(key);
    if (it == json.end())
        return nullptr;
    return &*it;
}

} // namespace detail

std::expected<std::string, std::string> ArgConverter<std::string>::convert(Json const& value, Invoke const&)
{
    if (!value.is_string())
        return std::unexpected(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> ArgConverter<bool>::convert(Json const& value, Invoke const&)
{
    if (!value.is_boolean())
        return std::unexpected(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

std::expected<double, std::string> ArgConverter<double>::convert(Json const& value, Invoke const&)
{
    if (!value.is_number())
        return std::unexpected(invalid_type_text(value, "a number"));
    return value.get<double>();
}

std::expected<std::int64_t, std::string> ArgConverter<std::int64_t>::convert(Json const& value, Invoke const&)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so 5 arrives here. 9223372036854775807
    // still fits; one more is refused instead of wrapping to a negative number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t(value.get<std::uint64_t>());
    return std::unexpected(invalid_type_text(value, "i64"));
}

std::expected<std::uint64_t, std::string> ArgConverter<std::uint64_t>::convert(Json const& value, Invoke const&)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // A non-negative number can also be stored as signed, for example when the JSON was built from
    // an int. -1 falls through to the error.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return std::uint64_t(value.get<std::int64_t>());
    return std::unexpected(invalid_type_text(value, "u64"));
}

std::expected<Channel, std::string> ArgConverter<Channel>::convert(Json const& value, Invoke const& call)
{
    auto const* id = value.is_object() ? &value : nullptr;
    if (id) {
        auto it = value.find(Channel::k_marker);
        id = it == value.end() ? nullptr : &*it;
    }
    // is_number_integer is true for signed and unsigned storage alike, so a negative id such as -1
    // needs its own test before the read as uint64.
    if (!id || !id->is_number_integer() || (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() < 0))
        return std::unexpected(invalid_type_text(value, "a channel"));
    return Channel(call.core, call.webview_label, id->get<std::uint64_t>());
}

} // namespace shell
