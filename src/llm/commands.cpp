/*
 * Answers the page's calls to a language model, either streamed or as one reply. Both ways read
 * the same arguments first and reject the call on the first bad one. stream_llm registers a
 * cancellation under a fresh request id, starts the run and answers with that id, which cancel_llm
 * later takes; generate_llm moves the responder into a callback and answers when the transfer
 * ends. The state of a one-shot reply is shared by the transfer's callbacks, which fill it in and
 * turn it into a result or a masked error.
 */
#include <llm/commands.hpp>

#include <llm/key_mask.hpp>
#include <llm/reply_parsing.hpp>
#include <llm/stream_outbox.hpp>
#include <llm/stream_reader.hpp>
#include <llm/stream_registry.hpp>

#include <fmt/format.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <random>

// Accepts whole numbers from 0 to 4294967295; 4294967296 and -1 are refused with the number
// quoted, while 5.0, a float in JSON, gets the type error at the end.
std::expected<std::uint32_t, std::string> shell::ArgConverter<std::uint32_t>::convert(Json const& value, Invoke const&)
{
    // The unsigned test comes first because is_number_integer is also true for unsigned values,
    // and one above the int64 range would not survive the signed read below.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", number));
        return std::uint32_t(number);
    }
    // Only signed storage gets here: negative numbers, and non-negative ones that were built from
    // a signed integer.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= std::int64_t(std::numeric_limits<std::uint32_t>::max()))
            return std::uint32_t(number);
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    return std::unexpected(invalid_type_text(value, "u32"));
}

namespace morvantix {

namespace {

// Like required_arg, but the value is never quoted back: it is a secret.
std::expected<std::string, std::string> api_key_of(shell::Invoke const& call)
{
    auto found = shell::detail::lookup_arg(call, "apiKey");
    if (!found)
        return std::unexpected(found.error());
    auto name = shell::command_name_for_errors(call.command);
    // A null pointer means the key is absent; a JSON null is present and fails the string test
    // below instead.
    if (*found == nullptr)
        return std::unexpected(shell::invalid_args_text(name, "apiKey", "command " + std::string(name) + " missing required key apiKey"));
    if (!(*found)->is_string())
        return std::unexpected(shell::invalid_args_text(name, "apiKey", "invalid type, expected a string"));
    return (*found)->get<std::string>();
}

// Fills the whole array or throws: getrandom is tried first, and std::random_device steps in if it
// fails.
void fill_random(std::array<unsigned char, 16>& bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A call may deliver fewer bytes than asked, so each round continues after those already
        // filled; an interrupted call is simply repeated.
        auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        filled += std::size_t(got);
    }
    if (filled == bytes.size())
        return;
    // Without getrandom(2) the device behind random_device is the same source.
    std::random_device device;
    // Starts again from the first byte, replacing whatever getrandom had delivered.
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(device());
}

} // namespace

// Stops at the first argument that is missing or of the wrong type and returns its error, so the
// order of the reads decides which error the caller sees. The key is read apart from the others to
// keep it out of the message.
std::expected<LlmArguments, std::string> read_llm_arguments(shell::Invoke const& call)
{
    LlmArguments arguments;
    auto api_key = api_key_of(call);
    if (!api_key)
        return std::unexpected(api_key.error());
    arguments.api_key = std::move(*api_key);

    // Each key is paired with the field it fills. The list has a single element type, so only
    // std::string fields can join it.
    for (auto [key, target] : { std::pair { "provider", &arguments.options.provider }, std::pair { "model", &arguments.options.model },
             std::pair { "promptTemplate", &arguments.prompt_template }, std::pair { "text", &arguments.text } }) {
        auto value = shell::required_arg<std::string>(call, key);
        if (!value)
            return std::unexpected(value.error());
        *target = std::move(*value);
    }

    auto routing_sort = shell::optional_arg<std::string>(call, "routingSort");
    if (!routing_sort)
        return std::unexpected(routing_sort.error());
    arguments.options.routing_sort = std::move(*routing_sort);
    auto pinned = shell::optional_arg<std::string>(call, "pinnedProvider");
    if (!pinned)
        return std::unexpected(pinned.error());
    arguments.options.pinned_provider = std::move(*pinned);
    auto temperature = shell::optional_arg<double>(call, "temperature");
    if (!temperature)
        return std::unexpected(temperature.error());
    arguments.options.temperature = *temperature;
    auto top_p = shell::optional_arg<double>(call, "topP");
    if (!top_p)
        return std::unexpected(top_p.error());
    arguments.options.top_p = *top_p;
    auto max_tokens = shell::optional_arg<std::uint32_t>(call, "maxTokens");
    if (!max_tokens)
        return std::unexpected(max_tokens.error());
    arguments.options.max_tokens = *max_tokens;
    return arguments;
}

// Makes a random version 4 UUID in lower-case text form.
std::string make_request_id()
{
    std::array<unsigned char, 16> bytes {};
    fill_random(bytes);
    // The high half of byte 6 holds the version: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 hold the variant, binary 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string id;
    id.reserve(36);
    constexpr char k_hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += k_hex[bytes[i] >> 4];
        id += k_hex[bytes[i] & 0x0F];
    }
    return id;
}

shell::OrderedJson generation_result_json(GenerationResult const& result)
{
    shell::OrderedJson json = shell::OrderedJson::object();
    json["text"] = result.text;
    json["stats"] = shell::OrderedJson(result.stats);
    return json;
}

namespace {

// The one-shot reply as it arrives on the transfer thread.
struct Generation {
    // run_generation fills these fields by position, so a change of their order has to be made
    // there too.
    ProviderRoute route;
    KeyMask mask; // every error text the call answers goes through it
    std::chrono::steady_clock::time_point start;
    GenerationDone done;
    // Empty until the response head arrives, which is how a request that got no response is told
    // from one that did.
    std::optional<shell::http::Head> head;
    std::string body;

    // Masks the error texts only; the text of a successful reply is passed on unchanged.
    std::expected<GenerationResult, std::string> result(std::expected<void, std::string> const& outcome) const
    {
        auto answer = unmasked_result(outcome);
        if (!answer)
            return std::unexpected(mask.apply(answer.error()));
        return answer;
    }

private:
    std::expected<GenerationResult, std::string> unmasked_result(std::expected<void, std::string> const& outcome) const
    {
        if (!head)
            return std::unexpected(request_failed_text(outcome ? "error sending request" : outcome.error()));
        // The status is judged before the outcome, so a 429 whose body broke off is still reported
        // as an API error, with "Unknown error" in place of the body.
        if (head->status < 200 || head->status > 299) {
            auto text = outcome ? shell::http::decode_body(body, head->header("Content-Type")) : std::string("Unknown error");
            return std::unexpected("API error (" + head->status_text() + "): " + text);
        }
        // The status was good, but the transfer ended before the body was complete.
        if (!outcome)
            return std::unexpected("Failed to parse response: " + outcome.error());
        auto reply = shell::read_json(body);
        if (!reply)
            return std::unexpected("Failed to parse response: " + std::string(shell::http::k_body_decode_error));
        auto read = read_generation_reply(route, *reply);
        return GenerationResult { std::move(read.text), GenerationStats { read.tokens, elapsed_milliseconds(start) } };
    }
};

} // namespace

void run_generation(ProviderEndpoints const& endpoints, LlmArguments arguments, std::chrono::steady_clock::time_point start,
    GenerationDone done)
{
    auto prompt = apply_prompt_template(arguments.prompt_template, arguments.text);
    // The callbacks share ownership, so the state lives as long as the transfer holds any of them,
    // well after this function has returned.
    auto generation = std::make_shared<Generation>(
        Generation { route_for_provider(arguments.options.provider), KeyMask(arguments.api_key), start, std::move(done), {}, {} });
    auto request = build_provider_request(endpoints, arguments.options, arguments.api_key, std::move(prompt), false);
    shell::http::Client().start(std::move(request),
        shell::http::Handlers {
            [generation](shell::http::Head const& head) {
                generation->head = head;
                return shell::http::Flow::Continue;
            },
            [generation](std::string_view bytes) {
                generation->body.append(bytes);
                return shell::http::Flow::Continue;
            },
            [generation](std::expected<void, std::string> outcome) {
                // Nothing may escape onto the transfer thread.
                try {
                    generation->done(generation->result(outcome));
                } catch (std::exception const& error) {
                    // The exception's text is masked as well, since it does not pass through
                    // result.
                    generation->done(std::unexpected(generation->mask.apply(std::string("generate_llm failed: ") + error.what())));
                }
            },
        });
}

// Arguments and channel are both checked before anything is registered, so a rejected call leaves
// no entry in the registry.
void stream_llm(shell::App& app, shell::Invoke& call)
{
    auto arguments = read_llm_arguments(call);
    if (!arguments)
        return call.responder.reject(arguments.error());
    auto channel = shell::required_arg<shell::Channel>(call, "onMessage");
    if (!channel)
        return call.responder.reject(channel.error());

    StreamRun run;
    run.request_id = make_request_id();
    run.start = std::chrono::steady_clock::now();
    run.prompt = apply_prompt_template(arguments->prompt_template, arguments->text);
    run.cancel = std::make_shared<shell::http::Cancellation>();
    run.endpoints = provider_endpoints(app.context());
    run.options = std::move(arguments->options);
    run.api_key = std::move(arguments->api_key);

    // Copied because run is moved away before the id is needed for the answer.
    auto id = run.request_id;
    // Registered before the run starts, so that a cancellation can find it from its first moment;
    // the run and the registry share one Cancellation.
    ActiveStreamRegistry::global().insert(id, run.cancel);
    auto outbox = std::make_shared<StreamOutbox>([channel = std::move(*channel)](StreamMessage message, std::function<void()> pushed) {
        // A page that is gone loses the message; the run goes on to its end.
        try {
            channel.send_encoded(stream_message_text(message), std::move(pushed));
        } catch (...) {
        }
    });
    // The callback holds the outbox, and the outbox holds the channel, so both last as long as the
    // run keeps the callback.
    run_llm_stream(std::move(run), [outbox](StreamMessage message) { outbox->send(std::move(message)); });
    call.responder.resolve(id);
}

void cancel_llm(shell::App&, shell::Invoke& call)
{
    auto request_id = shell::required_arg<std::string>(call, "requestId");
    if (!request_id)
        return call.responder.reject(request_id.error());
    // False from the registry means that nothing was cancelled under this id, and the caller is
    // told so.
    if (!ActiveStreamRegistry::global().cancel(*request_id))
        return call.responder.reject("Request not found");
    call.responder.resolve(nullptr);
}

void generate_llm(shell::App& app, shell::Invoke& call)
{
    auto arguments = read_llm_arguments(call);
    if (!arguments)
        return call.responder.reject(arguments.error());
    // Taken before the request is built, so the reported duration covers preparation, connection
    // and the whole reply.
    auto start = std::chrono::steady_clock::now();
    // The call is answered when the reply is in; no worker waits for it meanwhile.
    auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
    // The responder now belongs to the callback; call.responder has been moved from and must not
    // be used again.
    run_generation(provider_endpoints(app.context()), std::move(*arguments), start,
        [responder](std::expected<GenerationResult, std::string> result) {
            if (!result)
                return responder->reject(result.error());
            responder->resolve(shell::Json(generation_result_json(*result)));
        });
}

} // namespace morvantix
