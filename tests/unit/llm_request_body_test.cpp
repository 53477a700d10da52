/*
 * Pins down the exact JSON text of the request bodies sent to a language model, plus the prompt
 * templating and the provider routing that feed them. Bodies are compared as strings, so member
 * order, number format and escaping count as much as the values. Each test fills a table, then
 * walks it and compares what the builders gave with the expected text, in which a marker stands
 * for the system prompt. The first tests fix the prompt and the template rules, the next two each
 * body format on its own, and the last checks that a provider name picks the right format.
 */
#include <llm/request_body.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace morvantix;

namespace {

// Expected bodies are written with "<SYS>" where the system instruction goes.
std::string with_system_prompt(std::string text)
{
    // Just the first marker is replaced, so an expected body may hold one. The prompt goes in
    // unescaped, which matches a JSON body as long as the prompt has no quote, backslash or
    // control character.
    auto position = text.find("<SYS>");
    // A text without the marker comes back unchanged; replacing at npos would throw
    // std::out_of_range.
    if (position != std::string::npos)
        text.replace(position, 5, SYSTEM_PROMPT);
    return text;
}

// One call of apply_prompt_template: the template and the input go in, and the result must equal
// the expected text byte for byte. The name is printed when the comparison fails.
struct TemplateCase {
    char const* name;
    std::string prompt_template;
    std::string input;
    std::string expected;
};

// The body is built while the table is initialised, so an exception from one builder ends the test
// before its first comparison.
struct BodyCase {
    char const* name;
    std::string body;
    std::string expected;
};

} // namespace

// The size is in bytes, so an edit that changes the prompt's length has to change the number here
// as well.
TEST(LlmRequestBody, SystemPromptIsTheFixedText)
{
    EXPECT_EQ(SYSTEM_PROMPT.size(), 225u);
    EXPECT_TRUE(SYSTEM_PROMPT.starts_with("You are an AI called Morvantix. You should only return"));
    EXPECT_TRUE(SYSTEM_PROMPT.ends_with("You should only ever return purely what the user asked for."));
}

// The template is trimmed first, the input is not. A template that is blank after trimming gives
// the input alone, one with placeholders has each of them replaced, and one without gets a blank
// line and then the input. So "\t Summarise \r\n" with "  abc \n" becomes "Summarise", two
// newlines and "  abc \n".
TEST(LlmRequestBody, TemplateApplication)
{
    // In "{{{input}}}" the match starts at the second brace, which leaves one brace on either side
    // of the value. Trimming covers Unicode white space but leaves malformed and overlong bytes
    // alone. The literal "\xC0\xA0" is kept apart from "Fix" because a hex escape would otherwise
    // take the F as another digit.
    std::vector<TemplateCase> const cases {
        { "blank template gives the input", " \t\n\r\v\f ", "abc", "abc" },
        { "empty template gives the input", "", "  abc ", "  abc " },
        { "blank template, empty input", "\n \n", "", "" },
        { "placeholder", "Fix this: {{input}}", "abc", "Fix this: abc" },
        { "blank before the placeholder stays", "Fix this: {{input}}", "", "Fix this: " },
        { "placeholder twice", "{{input}} and {{input}}", "x", "x and x" },
        { "placeholders side by side", "{{input}}{{input}}", "ab", "abab" },
        { "braces around the placeholder", "{{{input}}}", "x", "{x}" },
        { "no placeholder appends after a blank line", "Summarise", "abc", "Summarise\n\nabc" },
        { "no placeholder, empty input", "Summarise", "", "Summarise\n\n" },
        { "template ends trimmed, input ends kept", "\t Summarise \r\n", "  abc \n", "Summarise\n\n  abc \n" },
        { "trimmed before substitution", "  {{input}}  ", " x ", " x " },
        { "unicode white space trimmed", "\u00A0\u2003\u3000Fix {{input}}\u0085\u2028\u202F\u205F\u1680\u200A", "abc",
            "Fix abc" },
        { "zero-width space is not white space", "\u200BFix\u200B", "in", "\u200BFix\u200B\n\nin" },
        { "malformed byte at the end is no white space", "Fix \xFF", "in", "Fix \xFF\n\nin" },
        { "overlong space is no white space", "\xC0\xA0" "Fix", "in", "\xC0\xA0" "Fix\n\nin" },
        { "dollar signs stand as they are", "Price: {{input}}", "$1 $$ $& $0 \\1 $' $`", "Price: $1 $$ $& $0 \\1 $' $`" },
        { "input is not substituted again", "Echo {{input}}!", "{{input}}", "Echo {{input}}!" },
        { "upper case is no placeholder", "{{INPUT}}", "abc", "{{INPUT}}\n\nabc" },
        { "capitalised is no placeholder", "{{Input}}", "abc", "{{Input}}\n\nabc" },
        { "inner blanks make no placeholder", "{{ input }}", "abc", "{{ input }}\n\nabc" },
        { "multi-byte input inserted whole", "« {{input}} »", "é🙂", "« é🙂 »" },
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing entry by name.
    for (auto const& entry : cases)
        EXPECT_EQ(apply_prompt_template(entry.prompt_template, entry.input), entry.expected) << entry.name;
}

// The arguments after the stream flag are temperature, top_p and the token limit. An empty
// optional leaves its member out, while a zero limit is written as 0. The reasoning and text
// members depend on the whole model name: gpt-5, gpt-5-mini and gpt-5-nano get them, but gpt-5.1,
// a dated suffix and upper case do not.
TEST(LlmRequestBody, ResponsesBodies)
{
    std::vector<BodyCase> const cases {
        { "gpt-5-nano gets reasoning and text",
            request_body(build_responses_request("gpt-5-nano", "Fix this: abc", true, 1.0, std::nullopt, std::nullopt)),
            R"({"model":"gpt-5-nano","instructions":"<SYS>","input":"Fix this: abc","stream":true,"temperature":1.0,)"
            R"("reasoning":{"effort":"minimal"},"text":{"verbosity":"low"}})" },
        { "gpt-5",
            request_body(build_responses_request("gpt-5", "p", false, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"gpt-5","instructions":"<SYS>","input":"p","stream":false,)"
            R"("reasoning":{"effort":"minimal"},"text":{"verbosity":"low"}})" },
        { "gpt-5-mini, every option",
            request_body(build_responses_request("gpt-5-mini", "p", true, 0.7, 0.9, 4294967295u)),
            R"({"model":"gpt-5-mini","instructions":"<SYS>","input":"p","stream":true,"temperature":0.7,"top_p":0.9,)"
            R"("max_output_tokens":4294967295,"reasoning":{"effort":"minimal"},"text":{"verbosity":"low"}})" },
        { "gpt-5.1 gets neither",
            request_body(build_responses_request("gpt-5.1", "p", true, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"gpt-5.1","instructions":"<SYS>","input":"p","stream":true})" },
        { "a suffix is no match",
            request_body(build_responses_request("gpt-5-mini-2025", "p", true, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"gpt-5-mini-2025","instructions":"<SYS>","input":"p","stream":true})" },
        { "no case folding",
            request_body(build_responses_request("GPT-5", "p", true, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"GPT-5","instructions":"<SYS>","input":"p","stream":true})" },
        { "top_p without temperature, zero max tokens",
            request_body(build_responses_request("gpt-4o", "p", false, std::nullopt, 0.9, 0u)),
            R"({"model":"gpt-4o","instructions":"<SYS>","input":"p","stream":false,"top_p":0.9,"max_output_tokens":0})" },
        { "texts escaped, UTF-8 written as is",
            request_body(build_responses_request("m", "say \"hi\"\\\n\t\x01 é🙂", true, std::nullopt, std::nullopt, std::nullopt)),
            "{\"model\":\"m\",\"instructions\":\"<SYS>\",\"input\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001 é🙂\",\"stream\":true}" },
    };
    // The marker is expanded in the expected text alone; the built body is compared untouched.
    for (auto const& entry : cases)
        EXPECT_EQ(entry.body, with_system_prompt(entry.expected)) << entry.name;
}

// Here the sort and the pinned provider come before temperature, top_p and the token limit, and
// the limit is written as max_tokens. A provider object appears when the sort differs from
// "default" or a pin is given, and it then carries allow_fallbacks.
TEST(LlmRequestBody, ChatBodies)
{
    // Shared by all expected bodies, directly after the model: the system message first, the
    // user's prompt second.
    auto const messages = std::string(R"("messages":[{"role":"system","content":"<SYS>"},{"role":"user","content":"p"}])");
    // An empty pin still counts as given: it brings in the provider object but no "only" list. A
    // sort of "default" is left out of that object even when a pin creates it, whereas "Default"
    // is passed on like any other sort.
    std::vector<BodyCase> const cases {
        { "default sort without pin has no provider",
            request_body(build_chat_request("x/y", "p", true, "default", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"x/y",)" + messages + R"(,"stream":true})" },
        { "sort without pin",
            request_body(build_chat_request("x/y", "p", true, "price", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"x/y",)" + messages + R"(,"stream":true,"provider":{"sort":"price","allow_fallbacks":true}})" },
        { "default sort with pin",
            request_body(build_chat_request("x/y", "p", true, "default", "Together", std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"x/y",)" + messages + R"(,"stream":true,"provider":{"only":["Together"],"allow_fallbacks":true}})" },
        { "default sort with an empty pin",
            request_body(build_chat_request("x/y", "p", true, "default", "", std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"x/y",)" + messages + R"(,"stream":true,"provider":{"allow_fallbacks":true}})" },
        { "sort and pin, top_p and zero max tokens",
            request_body(build_chat_request("x/y", "p", false, "price", "Together", std::nullopt, 0.9, 0u)),
            R"({"model":"x/y",)" + messages
                + R"(,"stream":false,"top_p":0.9,"max_tokens":0,"provider":{"sort":"price","only":["Together"],"allow_fallbacks":true}})" },
        { "every option",
            request_body(build_chat_request("x/y", "p", true, "latency", "A", 0.25, 1.0, 4294967295u)),
            R"({"model":"x/y",)" + messages
                + R"(,"stream":true,"temperature":0.25,"top_p":1.0,"max_tokens":4294967295,"provider":{"sort":"latency","only":["A"],"allow_fallbacks":true}})" },
        { "sort compared byte for byte",
            request_body(build_chat_request("x/y", "p", true, "Default", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"x/y",)" + messages + R"(,"stream":true,"provider":{"sort":"Default","allow_fallbacks":true}})" },
        { "gpt-5 gets no reasoning on the chat route",
            request_body(build_chat_request("gpt-5", "p", true, "default", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            R"({"model":"gpt-5",)" + messages + R"(,"stream":true})" },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(entry.body, with_system_prompt(entry.expected)) << entry.name;
}

// Goes one level up: the provider name in the options decides which of the two body formats is
// written.
TEST(LlmRequestBody, ProviderRouteAndBody)
{
    // Sort and pin stay optional so that a missing value can be told from an empty string. Top_p
    // and the token limit are not set here, and no expected body below has them.
    auto options = [](std::string provider, std::optional<std::string> sort, std::optional<std::string> pin) {
        ProviderRequestOptions result;
        result.provider = std::move(provider);
        result.model = "m";
        result.routing_sort = std::move(sort);
        result.pinned_provider = std::move(pin);
        result.temperature = 1; // an integer from the page arrives as the float 1
        return result;
    };
    // A missing sort without a pin gives the same body as "default", with no provider object. On
    // the OpenAI route the sort "price" and the pin "B" leave no trace in the body.
    std::vector<BodyCase> const cases {
        { "openrouter without sort counts as default",
            provider_request_body(options("openrouter", std::nullopt, std::nullopt), "p", true),
            R"({"model":"m","messages":[{"role":"system","content":"<SYS>"},{"role":"user","content":"p"}],"stream":true,"temperature":1.0})" },
        { "openrouter with sort and pin",
            provider_request_body(options("openrouter", "throughput", "B"), "p", false),
            R"({"model":"m","messages":[{"role":"system","content":"<SYS>"},{"role":"user","content":"p"}],"stream":false,"temperature":1.0,)"
            R"("provider":{"sort":"throughput","only":["B"],"allow_fallbacks":true}})" },
        { "capitalised name takes the OpenAI route, routing ignored",
            provider_request_body(options("OpenRouter", "price", "B"), "p", true),
            R"({"model":"m","instructions":"<SYS>","input":"p","stream":true,"temperature":1.0})" },
        { "empty provider takes the OpenAI route",
            provider_request_body(options("", std::nullopt, std::nullopt), "p", false),
            R"({"model":"m","instructions":"<SYS>","input":"p","stream":false,"temperature":1.0})" },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(entry.body, with_system_prompt(entry.expected)) << entry.name;

    // The name has to match exactly: a capital letter or a trailing blank sends it down the OpenAI
    // route, as does a name that is not known at all.
    EXPECT_EQ(route_for_provider("openrouter"), ProviderRoute::OpenRouterChat);
    for (auto const* other : { "openai", "OpenRouter", "", "openrouter ", "anthropic" })
        EXPECT_EQ(route_for_provider(other), ProviderRoute::OpenAiResponses) << other;
}
