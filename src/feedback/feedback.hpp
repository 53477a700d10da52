// Feedback: the help section's message, posted as JSON to the maker's
// contact endpoint.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>
#include <shell/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

inline constexpr std::size_t k_max_feedback_message = 5000; // UTF-16 code units, as the form counts
inline constexpr std::size_t k_max_feedback_reply = 64 * 1024;

struct FeedbackPayload {
    std::string feedback_type;
    std::optional<std::string> email;
    std::string message;
    std::string app_version;
    std::string platform;
};

// The payload's keys and types; the error is the reason for the argument error.
std::expected<FeedbackPayload, std::string> parse_feedback_payload(shell::Json const& value);

// "Bug Report (v1.8.2, windows)", "Feature Request (…)", else "Feedback (…)".
std::string feedback_subject(FeedbackPayload const& payload);

// {"name", "email", "subject", "message", "source"}, in this order.
shell::Json feedback_body(FeedbackPayload const& payload);

// The form's rule for an e-mail address.
bool is_valid_feedback_email(std::string_view address);

// None when the payload may be sent, else the form's text for what is wrong.
std::optional<std::string> feedback_input_error(FeedbackPayload const& payload);

// Posts to `origin` + "/api/contact": none on a 2xx answer, else the error text.
std::expected<void, std::string> send_feedback(std::string const& origin, FeedbackPayload const& payload);

// Command `submit_feedback` {payload}.
void submit_feedback(shell::App& app, shell::Invoke& call);

} // namespace morvantix
