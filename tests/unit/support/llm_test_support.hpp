// Shared pieces of the model-client tests: provider payloads as SSE lines,
// the debug log captured to a file, and the fixtures folder.
#pragma once

#include "files.hpp"

#include <debug_logger/debug_logger.hpp>
#include <llm/stream_reader.hpp>

#include <shell/invoke.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using Json = shell::Json;

// "data: " and a chat chunk whose first choice's delta has this content.
inline std::string chat_delta_line(std::string_view content, std::string_view ending = "\n")
{
    Json chunk { { "choices", Json::array({ { { "delta", { { "content", content } } } } }) } };
    return "data: " + chunk.dump() + std::string(ending);
}

inline std::string data_line(Json const& payload, std::string_view ending = "\n")
{
    return "data: " + payload.dump() + std::string(ending);
}

inline std::string responses_delta_line(std::string_view delta)
{
    return data_line({ { "type", "response.output_text.delta" }, { "delta", delta } });
}

// Runs a stream until it has sent its last message and left the registry.
inline void run_stream_to_end(morvantix::StreamRun run, morvantix::StreamSink sink,
    morvantix::ActiveStreamRegistry& registry = morvantix::ActiveStreamRegistry::global())
{
    std::promise<void> ended;
    auto done = ended.get_future();
    morvantix::run_llm_stream(std::move(run), std::move(sink), registry, [&ended] { ended.set_value(); });
    done.wait();
}

// The recorded provider replies shared by the tests.
inline std::filesystem::path fixtures_dir()
{
    return MORVANTIX_PROVIDER_FIXTURES;
}


// Debug mode on with the log in a temporary file; the messages of one category.
class LogCapture {
public:
    LogCapture()
    {
        morvantix::set_log_path(m_dir.path() / "debug.log");
        morvantix::store_debug_mode(true);
    }
    ~LogCapture()
    {
        morvantix::store_debug_mode(false);
        morvantix::set_log_path(std::nullopt);
    }

    std::vector<std::string> messages(std::string_view category = "LLM_STREAM") const
    {
        std::vector<std::string> out;
        std::istringstream lines(read_text(m_dir.path() / "debug.log"));
        std::string marker = "] [" + std::string(category) + "] ";
        for (std::string line; std::getline(lines, line);) {
            if (auto at = line.find(marker); at != std::string::npos)
                out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }

    void clear() const { std::ofstream(m_dir.path() / "debug.log", std::ios::trunc); }

private:
    TempFolder m_dir { "morvantix-llm-log-" };
};

} // namespace test_support
