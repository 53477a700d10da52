// The call envelope of the page protocol and the argument readers after it:
// any text gets exactly one answer (a call or an error with its text), and
// every answer serialises to JSON that reads back.
#include <shell/args.hpp>
#include <shell/envelope.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_serialises(shell::Json const& value)
{
    auto text = shell::dump_json(value);
    if (!shell::Json::accept(text))
        std::abort();
}

template<typename T>
void read_arg(shell::Invoke const& call, std::string const& key)
{
    auto required = shell::required_arg<T>(call, key);
    auto optional = shell::optional_arg<T>(call, key);
    // A value that reads as required reads the same as optional (null aside).
    if (required && (!optional || (*optional && !(**optional == *required))))
        std::abort();
    if (!required)
        check_serialises(shell::error_envelope(shell::Json(1), required.error()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto parsed = shell::parse_call_envelope(text);
    if (!parsed) {
        if (!parsed.error().text.starts_with("invalid message: "))
            std::abort();
        check_serialises(shell::error_envelope(parsed.error().id, parsed.error().text));
        return 0;
    }
    if (!parsed->id.is_number())
        std::abort();
    for (auto const& pointer : parsed->duplicate_keys)
        (void)shell::Json::json_pointer(pointer); // throws on a malformed pointer

    shell::Invoke call;
    call.command = parsed->command;
    call.payload = std::move(parsed->payload);
    call.duplicate_keys = parsed->duplicate_keys;
    std::vector<std::string> keys { "", "value", "key" };
    if (auto const* json = std::get_if<shell::Json>(&call.payload); json && json->is_object()) {
        for (auto const& [key, value] : json->items()) {
            if (keys.size() >= 8)
                break;
            keys.push_back(key);
        }
        check_serialises(shell::reply_envelope(parsed->id, shell::Reply { true, *json }));
    }
    for (auto const& key : keys) {
        read_arg<std::string>(call, key);
        read_arg<bool>(call, key);
        read_arg<double>(call, key);
        read_arg<std::int64_t>(call, key);
        read_arg<std::uint64_t>(call, key);
        read_arg<shell::Json>(call, key);
    }
    (void)shell::command_name_for_errors(call.command);
    return 0;
}
