// Command calls as the shell delivers them: who called, with what, and the
// one-shot responder through which the call is answered exactly once.
#pragma once

#include <shell/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

class App;

namespace detail {
class Core;
}

enum class OriginKind {
    Local,  // a page the shell served itself from the embedded set
    Remote, // anything else
};

struct PageOrigin {
    OriginKind kind { OriginKind::Remote };
    std::string url; // the page's URL or origin as the transport saw it

    bool is_local() const { return kind == OriginKind::Local; }
};

// A raw byte payload. No command of the program accepts one; the argument
// readers turn it into the proper error text.
struct Bytes {
    std::vector<std::uint8_t> data;
};

using Payload = std::variant<Json, Bytes>;

struct Reply {
    bool ok { true };
    Json value; // the answer when ok, else a JSON string with the error text
};

// Answers one call exactly once, from any thread. A second answer is ignored;
// a responder dropped without an answer sends an error so the page never waits
// for ever.
class Responder {
public:
    using Sink = std::function<void(Reply)>;
    // Held by a transport while its peer can still read the answer; work
    // queued for a call whose peer is gone may be dropped.
    using Interest = std::weak_ptr<void const>;

    Responder() = default;
    explicit Responder(Sink sink, std::optional<Interest> interest = std::nullopt);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;
    ~Responder();

    void resolve(Json value);
    void reject(std::string message);
    bool answered() const;
    // False once the peer is known to be gone (or the call was answered);
    // true whenever the transport gave no interest.
    bool wanted() const;
    std::optional<Interest> interest() const;

private:
    struct State;
    void send(Reply reply);
    std::shared_ptr<State> m_state;
};

struct Invoke {
    std::string command; // full name: "show_main_window" or "plugin:window|hide"
    Payload payload { Json::object() };
    std::string window_label;
    std::string webview_label;
    PageOrigin origin;
    // JSON pointers into the payload of keys the page sent twice in one object.
    std::vector<std::string> duplicate_keys;
    Responder responder;
    std::weak_ptr<detail::Core> core; // set by the shell; channels reach their page through it
};

} // namespace shell
