// Helpers of the desktop tests and benchmarks: a child process whose output
// lines are collected (with their arrival times) and a wait that keeps the
// default GLib main context running.
#pragma once

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace desktop_test {

// How long an outcome may take before a test calls the program stuck: a
// machine busy with other builds takes seconds for what an idle one does at
// once, so a wait for an outcome waits up to this, and no less.
constexpr std::chrono::seconds k_stuck { 60 };

inline bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = k_stuck)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A child process with its standard output read line by line on a thread;
// stopped by its pid.
class Child {
public:
    explicit Child(std::vector<std::string> argv, std::string input = {})
    {
        int out[2];
        int in[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(in), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        if (!input.empty())
            [[maybe_unused]] auto written = write(in[1], input.data(), input.size());
        close(in[1]);
        m_reader = std::thread([this, fd = out[0]] {
            FILE* stream = fdopen(fd, "r");
            char* line = nullptr;
            size_t size = 0;
            while (getline(&line, &size, stream) > 0) {
                auto const now = std::chrono::steady_clock::now();
                std::lock_guard lock(m_mutex);
                std::string text(line);
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                m_lines.push_back(text);
                m_times.push_back(now);
            }
            free(line);
            fclose(stream);
        });
    }

    ~Child() { stop(); }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
    }

    // The rest of the last line that starts with the prefix.
    std::optional<std::string> last(std::string const& prefix) const
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            if (it->starts_with(prefix))
                return it->substr(prefix.size());
        }
        return std::nullopt;
    }

    std::optional<std::string> wait_for(std::string const& prefix, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        std::optional<std::string> found;
        wait_until([&] { return (found = last(prefix)).has_value(); }, limit);
        return found;
    }

    pid_t pid() const { return m_pid; }

    // Lines so far, and when each arrived.
    std::size_t line_count() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }
    // The first line from `from` on that contains the text, and when it arrived.
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> find(std::size_t from,
        std::string const& text) const
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].find(text) != std::string::npos)
                return std::pair { m_lines[i], m_times[i] };
        }
        return std::nullopt;
    }

private:
    pid_t m_pid { -1 };
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

} // namespace desktop_test
