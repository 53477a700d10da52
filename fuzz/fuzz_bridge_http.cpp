// The bridge's HTTP request reader: the requests of one connection read the
// same whether the bytes arrive whole or cut anywhere, what it holds between
// requests stays within its limits, and every answer serialises.
//
// Input: one byte seeding the cuts, then the peer's bytes.
#include "http.hpp"
#include "support/cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace shell::headless;

constexpr HttpLimits k_limits { 2048, 4096 };

// Owns copies of one parse's fields, so results can be compared after the reader has moved on; the
// defaulted comparison covers header order as well as values.
struct Read {
    ParseState state;
    int error_status;
    std::string error_text;
    std::string method, target, path, query;
    int minor_version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool operator==(Read const&) const = default;
};

template<typename Cut>
std::vector<Read> read(std::string_view input, Cut next_length)
{
    std::vector<Read> requests;
    HttpRequestReader reader(k_limits);
    while (!input.empty()) {
        // Clamped for the last piece. next_length must return at least 1, or the loop would never
        // end.
        auto length = std::min(input.size(), next_length());
        reader.append(input.substr(0, length));
        input.remove_prefix(length);
        // One piece may finish several requests, so the reader is drained until it reports
        // Incomplete.
        for (;;) {
            auto parse = reader.next();
            if (parse.state == ParseState::Incomplete)
                break;
            auto const& r = parse.request;
            requests.push_back({ parse.state, parse.error_status, parse.error_text, r.method, r.target, r.path, r.query,
                r.minor_version, r.headers, r.body });
            // A failure is the last entry and ends the reading, so every way of cutting must fail
            // after the same requests, with the same status and text.
            if (parse.state == ParseState::Failed) {
                if (parse.error_status < 400 || parse.error_status > 599)
                    std::abort();
                (void)serialize_response(text_response(parse.error_status, parse.error_text), Body::Send, Connection::Close);
                return requests;
            }
            (void)r.keep_alive();
            (void)r.header_has_token("connection", "upgrade");
            if (!r.target.starts_with(r.path))
                std::abort();
        }
        // Checked after draining, when the reader has just answered Incomplete; the bound is 2048
        // + 4096 = 6144 bytes.
        if (reader.buffered() > k_limits.max_header_size + k_limits.max_body_size)
            std::abort();
    }
    return requests;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::Cuts cuts(data[0], 32);
    std::string_view input(reinterpret_cast<char const*>(data + 1), size - 1);

    // The lambda captures this input, not the shrinking copy inside read, so the first piece is
    // everything.
    auto whole = read(input, [&] { return input.size(); });
    // Cuts is copied into the call, so its sequence starts from the seed.
    auto cut = read(input, cuts);
    auto bytewise = read(input, [] { return std::size_t(1); });
    if (whole != cut || whole != bytewise)
        std::abort();
    return 0;
}
