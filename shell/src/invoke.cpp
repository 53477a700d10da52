/*
 * Carries the one answer a command owes to the sink that delivers it. resolve and reject both go
 * through send, which marks the shared state as answered before it calls the sink. A responder
 * destroyed or assigned over while still unanswered sends a failure reply itself.
 */
#include <shell/invoke.hpp>

#include <atomic>

namespace shell {

struct Responder::State {
    Sink sink;
    std::optional<Interest> interest;
    std::atomic<bool> answered { false };
};

Responder::Responder(Sink sink, std::optional<Interest> interest)
    : m_state(std::make_shared<State>())
{
    m_state->sink = std::move(sink);
    m_state->interest = std::move(interest);
}

Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_state && !m_state->answered.load())
        send(Reply { false, "command was dropped without an answer" });
    m_state = std::move(other.m_state);
    return *this;
}

Responder::~Responder()
{
    if (m_state && !m_state->answered.load())
        send(Reply { false, "command was dropped without an answer" });
}

void Responder::resolve(Json value)
{
    send(Reply { true, std::move(value) });
}

void Responder::reject(std::string message)
{
    send(Reply { false, Json(std::move(message)) });
}

bool Responder::answered() const
{
    return !m_state || m_state->answered.load();
}

bool Responder::wanted() const
{
    if (answered())
        return false;
    // With no interest given, the answer stays wanted until it is sent.
    return !m_state->interest || !m_state->interest->expired();
}

std::optional<Responder::Interest> Responder::interest() const
{
    return m_state ? m_state->interest : std::nullopt;
}

void Responder::send(Reply reply)
{
    // exchange returns the old value, so when two calls race just one of them reaches the sink and
    // the later answer is dropped.
    if (!m_state || m_state->answered.exchange(true))
        return;
    if (!m_state->sink)
        return;
    try {
        m_state->sink(std::move(reply));
    } catch (...) {
        // A transport that failed to deliver has nobody left to tell.
    }
}

} // namespace shell
