// The core's console lines: one line each on standard output (flushed, so the
// order against other output holds) or standard error. They never reach the
// debug log.
#pragma once

#include <cstdio>
#include <string>

namespace morvantix {

inline void print_out(std::string const& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

inline void print_err(std::string const& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace morvantix
