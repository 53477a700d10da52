/*
 * Makes the prompt out of a template and an input, and turns a finished prompt with its options
 * into the JSON body for a provider. For the body, the route picks one of two request structs; its
 * builder decides which optional parts are set, and request_json writes only those, so an unset
 * option is absent and not null. The text helpers at the top serve the trimming of the template,
 * which has to recognize white space outside ASCII at both ends.
 */
#include <llm/request_body.hpp>

#include <shell/text.hpp>

#include <utility>

namespace morvantix {

namespace {

constexpr std::string_view k_placeholder = "{{input}}";

// Decodes the well-formed UTF-8 sequence of exactly `text`; none when it is not one.
std::optional<char32_t> decode_sequence(std::string_view text)
{
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    if (text.empty())
        return std::nullopt;
    unsigned char lead = byte(0);
    // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. A
    // continuation byte (10) gives 0 and so cannot start a sequence.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length != text.size())
        return std::nullopt;
    if (length == 1)
        return lead;
    // Keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 80 83
    // runs through 0x2 and 0x80 to 0x2003, an em space.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    constexpr char32_t k_smallest[] { 0, 0, 0x80, 0x800, 0x10000 };
    // The table is indexed by length. C0 A0 would decode to 0x20, but that is below 0x80, the
    // smallest value for two bytes, so it does not pass for a space.
    if (code_point < k_smallest[length] || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
        return std::nullopt;
    return code_point;
}

// Byte length of the UTF-8 sequence starting at the front, 0 when it is malformed.
std::size_t leading_sequence_length(std::string_view text)
{
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        if (decode_sequence(text.substr(0, length)))
            return length;
    }
    return 0;
}

// Byte length of the UTF-8 sequence ending at the back, 0 when it is malformed.
std::size_t trailing_sequence_length(std::string_view text)
{
    // Grows the suffix until it begins with a lead byte that fits its length. For E2 80 83 the
    // suffixes 83 and 80 83 fail because they begin with continuation bytes, and the third try
    // gives 3.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        if (decode_sequence(text.substr(text.size() - length)))
            return length;
    }
    return 0;
}

enum class End {
    Front,
    Back,
};

// Byte length of the white-space sequence at that end of a non-empty text, 0 when there is none.
std::size_t white_space_length(std::string_view text, End end)
{
    // An ASCII byte is a sequence of its own: most ends are decided without decoding.
    auto edge = static_cast<unsigned char>(end == End::Front ? text.front() : text.back());
    if (edge < 0x80)
        return edge == ' ' || (edge >= '\t' && edge <= '\r') ? 1 : 0;
    auto length = end == End::Front ? leading_sequence_length(text) : trailing_sequence_length(text);
    // Malformed bytes count as text, so trimming stops at them and leaves them in place.
    if (length == 0)
        return 0;
    auto sequence = end == End::Front ? text.substr(0, length) : text.substr(text.size() - length);
    // The sequence can be dereferenced without a check, since a non-zero length means these same
    // bytes have just been decoded.
    return shell::text::is_unicode_white_space(*decode_sequence(sequence)) ? length : 0;
}

} // namespace

// The result is a view into the argument's characters and must not outlive them. A text of nothing
// but white space is emptied by the first loop, and the second then does not run.
std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        auto length = white_space_length(text, End::Front);
        if (length == 0)
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        auto length = white_space_length(text, End::Back);
        if (length == 0)
            break;
        text.remove_suffix(length);
    }
    return text;
}

// Only the template is trimmed; the input goes in exactly as given. A blank template yields the
// input alone, and one without a placeholder puts the input after an empty line: "Sum up" and
// "abc" give "Sum up\n\nabc".
std::string apply_prompt_template(std::string_view prompt_template, std::string_view input)
{
    auto trimmed = trim_white_space(prompt_template);
    if (trimmed.empty())
        return std::string(input);

    if (trimmed.find(k_placeholder) == std::string_view::npos) {
        std::string result(trimmed);
        result += "\n\n";
        result += input;
        return result;
    }

    // Plain substring replacement: the input is never scanned again, and no
    // character in it (a dollar sign above all) has a special meaning.
    std::string result;
    std::size_t position = 0;
    // With "A {{input}} B" and "x", the placeholder is found at 2 and `position` moves to 2 + 9 =
    // 11. The next search finds nothing, and the tail " B" is added after the loop, giving "A x
    // B".
    while (true) {
        auto found = trimmed.find(k_placeholder, position);
        if (found == std::string_view::npos)
            break;
        result += trimmed.substr(position, found - position);
        result += input;
        position = found + k_placeholder.size();
    }
    result += trimmed.substr(position);
    return result;
}

ResponsesRequest build_responses_request(std::string model, std::string prompt, bool stream,
    std::optional<double> temperature, std::optional<double> top_p, std::optional<std::uint32_t> max_output_tokens)
{
    ResponsesRequest request;
    // Has to be worked out before `model` is moved from below. The names must match exactly, so a
    // longer name that begins with one of them gets no reasoning or text options.
    bool minimal_reasoning = model == "gpt-5" || model == "gpt-5-mini" || model == "gpt-5-nano";
    request.model = std::move(model);
    request.instructions = std::string(SYSTEM_PROMPT);
    request.input = std::move(prompt);
    request.stream = stream;
    request.temperature = temperature;
    request.top_p = top_p;
    request.max_output_tokens = max_output_tokens;
    if (minimal_reasoning) {
        request.reasoning = ReasoningOptions { "minimal" };
        request.text = TextOptions { "low" };
    }
    return request;
}

ChatRequest build_chat_request(std::string model, std::string prompt, bool stream, std::string routing_sort,
    std::optional<std::string> pinned_provider, std::optional<double> temperature, std::optional<double> top_p,
    std::optional<std::uint32_t> max_tokens)
{
    ChatRequest request;
    request.model = std::move(model);
    request.messages = {
        ChatMessage { "system", std::string(SYSTEM_PROMPT) },
        ChatMessage { "user", std::move(prompt) },
    };
    request.stream = stream;
    request.temperature = temperature;
    request.top_p = top_p;
    request.max_tokens = max_tokens;

    bool default_sort = routing_sort == "default";
    // Without a sort of its own or a pinned provider, the request carries no "provider" member at
    // all.
    if (default_sort && !pinned_provider)
        return request;
    ProviderRouting routing;
    if (!default_sort)
        routing.sort = std::move(routing_sort);
    // An empty pinned name is not added to the list, though its presence is enough to create the
    // routing object.
    if (pinned_provider && !pinned_provider->empty())
        routing.only.push_back(std::move(*pinned_provider));
    request.provider = std::move(routing);
    return request;
}

shell::OrderedJson request_json(ResponsesRequest const& request)
{
    shell::OrderedJson json = shell::OrderedJson::object();
    json["model"] = request.model;
    json["instructions"] = request.instructions;
    json["input"] = request.input;
    json["stream"] = request.stream;
    if (request.temperature)
        json["temperature"] = *request.temperature;
    if (request.top_p)
        json["top_p"] = *request.top_p;
    if (request.max_output_tokens)
        json["max_output_tokens"] = *request.max_output_tokens;
    // The nested braces are a list of one name and value pair, which the JSON library turns into
    // an object: {"effort": "minimal"}.
    if (request.reasoning)
        json["reasoning"] = shell::OrderedJson { { "effort", request.reasoning->effort } };
    if (request.text)
        json["text"] = shell::OrderedJson { { "verbosity", request.text->verbosity } };
    return json;
}

shell::OrderedJson request_json(ChatRequest const& request)
{
    shell::OrderedJson json = shell::OrderedJson::object();
    json["model"] = request.model;
    auto messages = shell::OrderedJson::array();
    for (auto const& message : request.messages) {
        shell::OrderedJson entry = shell::OrderedJson::object();
        entry["role"] = message.role;
        entry["content"] = message.content;
        messages.push_back(std::move(entry));
    }
    json["messages"] = std::move(messages);
    json["stream"] = request.stream;
    if (request.temperature)
        json["temperature"] = *request.temperature;
    if (request.top_p)
        json["top_p"] = *request.top_p;
    if (request.max_tokens)
        json["max_tokens"] = *request.max_tokens;
    if (request.provider) {
        shell::OrderedJson routing = shell::OrderedJson::object();
        if (request.provider->sort)
            routing["sort"] = *request.provider->sort;
        // An empty list is left out, while "allow_fallbacks" is written whenever there is a
        // routing object.
        if (!request.provider->only.empty())
            routing["only"] = request.provider->only;
        routing["allow_fallbacks"] = request.provider->allow_fallbacks;
        json["provider"] = std::move(routing);
    }
    return json;
}

namespace {

// Texts reach us as UTF-8 from the JSON reader; replacing keeps the writer from
// throwing should a malformed byte ever get through.
std::string compact(shell::OrderedJson const& json)
{
    return json.dump(-1, ' ', false, shell::OrderedJson::error_handler_t::replace);
}

} // namespace

std::string request_body(ResponsesRequest const& request)
{
    return compact(request_json(request));
}

std::string request_body(ChatRequest const& request)
{
    return compact(request_json(request));
}

std::string provider_request_body(ProviderRequestOptions const& options, std::string prompt, bool stream)
{
    // The routing sort and the pinned provider take part on this route only. A missing sort
    // becomes "default", which build_chat_request treats as no sort. The same token limit is sent
    // as "max_tokens" here and as "max_output_tokens" on the other route.
    if (route_for_provider(options.provider) == ProviderRoute::OpenRouterChat) {
        return request_body(build_chat_request(options.model, std::move(prompt), stream,
            options.routing_sort.value_or("default"), options.pinned_provider, options.temperature, options.top_p,
            options.max_tokens));
    }
    return request_body(build_responses_request(
        options.model, std::move(prompt), stream, options.temperature, options.top_p, options.max_tokens));
}

} // namespace morvantix
