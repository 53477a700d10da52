// Files, folders and environment for the unit tests: a temporary folder that
// removes itself, an environment variable set for one scope, a private data
// home, whole-file reads and writes, and captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(std::string_view stem = "morvantix-test-")
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// Sets (or, with no value, removes) an environment variable; the old value comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::optional<std::string> value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_old); }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    void set(std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

// A private XDG_DATA_HOME for one test: the program's data folder and the
// former product's folder lie inside it.
class DataHome {
public:
    explicit DataHome(std::string_view stem = "morvantix-data-")
        : m_root(stem)
        , m_env("XDG_DATA_HOME", m_root.path().string())
    {
    }
    fs::path const& root() const { return m_root.path(); }
    fs::path folder() const { return root() / "com.quendarro.morvantix"; }
    fs::path former_folder() const { return root() / "com.quendarro.pellquist"; }
    fs::path database() const { return folder() / "morvantix.db"; }

private:
    TempFolder m_root;
    ScopedEnv m_env;
};

inline std::string read_text(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Replaces the file whole, creating its folder when missing.
inline void write_text(fs::path const& path, std::string_view text)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each text followed by a line feed, as a program prints its lines.
inline std::string lines(std::vector<std::string> const& texts)
{
    std::string joined;
    for (auto const& text : texts)
        joined += text + "\n";
    return joined;
}

struct Output {
    std::string out;
    std::string err;
};

// What the body printed on standard output and standard error.
template<typename F>
Output capture(F&& body)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    Output output;
    output.out = ::testing::internal::GetCapturedStdout();
    output.err = ::testing::internal::GetCapturedStderr();
    return output;
}

// What a planted file can be in place of one we read.
enum class Planted {
    Fifo,       // opening it for reading waits for a writer
    Zero,       // a link to /dev/zero: bytes without end
    Folder,
    Sparse,     // a regular file of 1 GB that takes no space
};

inline void plant(fs::path const& path, Planted kind)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    switch (kind) {
    case Planted::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return;
    case Planted::Zero:
        fs::create_symlink("/dev/zero", path);
        return;
    case Planted::Folder:
        fs::create_directory(path);
        return;
    case Planted::Sparse:
        std::ofstream(path, std::ios::binary).put('{');
        fs::resize_file(path, 1ull << 30);
        return;
    }
}

// Runs `body` in a child process, so that what would hold or exhaust the
// test instead only fails it: the text the body answered, or none when it
// had not answered within the limit (the child is then killed). The child
// may take at most 4 GiB of memory.
inline std::optional<std::string> in_child(std::function<std::string()> const& body,
    std::chrono::seconds limit = std::chrono::seconds(60))
{
    int answer[2];
    if (::pipe(answer) != 0)
        return std::nullopt;
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        rlimit const memory { 4ull << 30, 4ull << 30 };
        ::setrlimit(RLIMIT_AS, &memory);
        std::string text;
        try {
            text = body();
        } catch (std::exception const& error) {
            text = std::string("threw: ") + error.what();
        }
        for (std::size_t sent = 0; sent < text.size();) {
            auto wrote = ::write(answer[1], text.data() + sent, text.size() - sent);
            if (wrote <= 0)
                break;
            sent += std::size_t(wrote);
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }
    ::close(answer[1]);
    std::optional<std::string> text;
    auto const until = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd ready { answer[0], POLLIN, 0 };
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0)
            break;
        char buffer[4096];
        auto read = ::read(answer[0], buffer, sizeof buffer);
        if (read <= 0) {
            text = got;
            break;
        }
        got.append(buffer, std::size_t(read));
    }
    ::close(answer[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return text;
}

} // namespace test_support
