/*
 * Checks a feedback message from a page and posts it as JSON to the contact endpoint under the
 * configured origin. The command takes the payload through three gates in order: its shape, the
 * form's rules, then the network. Each gate yields either a value to go on with or an error text,
 * and the first error rejects the call. The sending function does not repeat the form's checks, so
 * a new caller has to run them first. Sending is synchronous and holds the calling thread until
 * the server answers or the request fails.
 */
#include "feedback.hpp"

#include <shell/args.hpp>
#include <shell/http_client.hpp>

#include <fmt/format.h>

#include <chrono>
#include <regex>

namespace morvantix {

namespace {

// Counts without decoding, and expects valid UTF-8. Each lead byte adds one unit, or two from 0xF0
// up, because four-byte characters are surrogate pairs in UTF-16. An "a", a two-byte letter and a
// four-byte emoji are 7 bytes but 1 + 1 + 2 = 4 units.
std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::expected<std::string, std::string> text_field(shell::Json const& value, char const* key)
{
    auto found = value.find(key);
    if (found == value.end())
        return std::unexpected(fmt::format("missing field `{}`", key));
    // A null value lands here and not in the missing-field case, so for a required field null is a
    // type error.
    if (!found->is_string())
        return std::unexpected(shell::invalid_type_text(*found, "a string"));
    return found->get<std::string>();
}

} // namespace

std::expected<FeedbackPayload, std::string> parse_feedback_payload(shell::Json const& value)
{
    if (!value.is_object())
        return std::unexpected(shell::invalid_type_text(value, "struct FeedbackPayload"));
    FeedbackPayload payload;
    // Pairs each key with the member it fills. The order decides which problem is reported when
    // several fields are wrong: `feedback_type` is looked at first, `platform` last.
    for (auto [key, out] : { std::pair { "feedback_type", &payload.feedback_type }, std::pair { "message", &payload.message },
             std::pair { "app_version", &payload.app_version }, std::pair { "platform", &payload.platform } }) {
        auto text = text_field(value, key);
        if (!text)
            return std::unexpected(text.error());
        *out = std::move(*text);
    }
    // The address may be absent or null, and both leave it unset. Other keys in the object are
    // ignored.
    if (auto email = value.find("email"); email != value.end() && !email->is_null()) {
        if (!email->is_string())
            return std::unexpected(shell::invalid_type_text(*email, "a string"));
        payload.email = email->get<std::string>();
    }
    return payload;
}

std::string feedback_subject(FeedbackPayload const& payload)
{
    // The match is exact and case-sensitive; other values are accepted and fall back to
    // "Feedback", so "Bug_Report" gives "Feedback (v1.8.2, linux)".
    char const* kind = payload.feedback_type == "bug_report" ? "Bug Report"
        : payload.feedback_type == "feature_request"         ? "Feature Request"
                                                             : "Feedback";
    return fmt::format("{} (v{}, {})", kind, payload.app_version, payload.platform);
}

shell::Json feedback_body(FeedbackPayload const& payload)
{
    shell::Json body = shell::Json::object();
    body["name"] = "Desktop App User";
    // The key is sent in either case; without an address its value is an empty string.
    body["email"] = payload.email.value_or("");
    body["subject"] = feedback_subject(payload);
    body["message"] = payload.message;
    body["source"] = "desktop-app";
    return body;
}

bool is_valid_feedback_email(std::string_view address)
{
    static std::regex const rule(R"(^(?!\.)(?!.*\.\.)[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+\-]@([A-Za-z0-9][A-Za-z0-9\-]*\.)+[A-Za-z]{2,}$)");
    // The length is tested first, so the expression runs on at most 320 bytes.
    return address.size() <= 320 && std::regex_match(address.begin(), address.end(), rule);
}

std::optional<std::string> feedback_input_error(FeedbackPayload const& payload)
{
    // A message of exactly 5000 units passes; 5001 is refused.
    if (utf16_length(payload.message) > k_max_feedback_message)
        return std::string("Invalid input");
    // An empty address counts as none given, as a form field left blank would send it.
    if (payload.email && !payload.email->empty() && !is_valid_feedback_email(*payload.email))
        return std::string("Please enter a valid email address");
    return std::nullopt;
}

std::expected<void, std::string> send_feedback(std::string const& origin, FeedbackPayload const& payload)
{
    shell::http::Request request;
    request.method = "POST";
    request.url = origin + "/api/contact";
    request.headers = { { "Content-Type", "application/json" } };
    // Invalid UTF-8 in a field is replaced during serialisation; the strict default would throw
    // out of this function.
    request.body = feedback_body(payload).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    request.connect_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(60);
    auto response = shell::http::Client().send(std::move(request));
    if (!response)
        return std::unexpected("Failed to send feedback: " + response.error());
    // Success is decided by the status alone, and the body of a 2xx reply is not read.
    if (response->status() >= 200 && response->status() < 300)
        return {};
    // The reply is only an error text; a hostile server gets no more than this read.
    std::string body;
    bool readable = true;
    for (;;) {
        auto item = response->next();
        if (auto* chunk = std::get_if<shell::http::BodyChunk>(&item)) {
            body += chunk->bytes;
            // The last chunk may overshoot the limit, so the text is cut back to exactly 64 KiB.
            // Leaving here keeps `readable` true, and the cut text is still reported.
            if (body.size() >= k_max_feedback_reply) {
                body.resize(k_max_feedback_reply);
                break;
            }
            continue;
        }
        // Whatever is not a chunk ends the loop. If it is a failure, the part already received is
        // dropped in favour of "Unknown error"; the status is reported either way.
        readable = !std::holds_alternative<shell::http::BodyFailure>(item);
        break;
    }
    auto text = readable ? shell::http::decode_body(body, response->header("Content-Type")) : std::string("Unknown error");
    return std::unexpected(fmt::format("Feedback submission failed ({}): {}", response->status_text(), text));
}

void submit_feedback(shell::App& app, shell::Invoke& call)
{
    // Fetched as plain JSON so that a wrong shape is reported by the parser below, with its reason
    // wrapped in the argument error for this command.
    auto value = shell::required_arg<shell::Json>(call, "payload");
    if (!value) {
        call.responder.reject(value.error());
        return;
    }
    auto payload = parse_feedback_payload(*value);
    if (!payload) {
        call.responder.reject(shell::invalid_args_text("submit_feedback", "payload", payload.error()));
        return;
    }
    // Runs before any network use, so refused input costs no request. The text goes to the page
    // unchanged.
    if (auto refused = feedback_input_error(*payload)) {
        call.responder.reject(*refused);
        return;
    }
    auto const& origin = app.context().config.maker_origin;
#ifdef MORVANTIX_TEST_BUILD
    // No test reaches the internet: test builds post to the loopback interface only.
    if (!origin.starts_with("http://127.0.0.1:")) {
        call.responder.reject("Failed to send feedback: test builds reach only a loopback contact server");
        return;
    }
#endif
    auto sent = send_feedback(origin, *payload);
    if (!sent) {
        call.responder.reject(sent.error());
        return;
    }
    // Success carries no data; the page receives null.
    call.responder.resolve(nullptr);
}

} // namespace morvantix
