// Shared pieces of the model-client tests: provider payloads as SSE lines,
// the debug log captured to a file, and the fixtures folder.
#pragma once

#include <debug_logger/debug_logger.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using Json = nlohmann::json;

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

// The recorded provider replies shared by the tests.
inline std::filesystem::path fixtures_dir()
{
    return MORVANTIX_PROVIDER_FIXTURES;
}

inline std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Debug mode on with the log in a temporary file; the messages of one category.
class LogCapture {
public:
    LogCapture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvantix-llm-log-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        morvantix::set_log_path(m_dir / "debug.log");
        morvantix::store_debug_mode(true);
    }
    ~LogCapture()
    {
        morvantix::store_debug_mode(false);
        morvantix::set_log_path(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::vector<std::string> messages(std::string_view category = "LLM_STREAM") const
    {
        std::vector<std::string> out;
        std::istringstream lines(read_bytes(m_dir / "debug.log"));
        std::string marker = "] [" + std::string(category) + "] ";
        for (std::string line; std::getline(lines, line);) {
            if (auto at = line.find(marker); at != std::string::npos)
                out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }

    void clear() const { std::ofstream(m_dir / "debug.log", std::ios::trunc); }

private:
    std::filesystem::path m_dir;
};

} // namespace test_support
