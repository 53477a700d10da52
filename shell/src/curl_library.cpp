/*
 * Loads libcurl at run time and fills a table of its functions, so nothing is loaded until the
 * first call asks for it. load_curl() and curl() both go through loaded(), which runs load() once
 * and keeps the outcome until the process ends. A failure is kept too and is not retried. Callers
 * need a successful load_curl() before they use the table from curl().
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace shell::http::detail {

namespace {

// The name with the ABI number, which is present without the development package.
constexpr char const* k_soname = "libcurl.so.4";

struct Loaded {
    CurlLibrary library {};
    std::string failure;
};

// Only the first missing function is recorded; later misses leave that message alone.
template <typename Function>
bool resolve(void* handle, char const* name, Function& function, std::string& failure)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function && failure.empty())
        failure = std::string(k_soname) + " has no " + name;
    return function != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // Never closed: transfers may run until the process ends.
    void* handle = dlopen(k_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() may return null, which must not reach the string concatenation.
        char const* error = dlerror();
        loaded.failure = std::string("cannot load ") + k_soname + ": " + (error ? error : "unknown error");
        return loaded;
    }
    CurlLibrary& l = loaded.library;
    std::string& f = loaded.failure;
    // The single & does not short-circuit, so every lookup runs even after one has failed.
    bool const complete = resolve(handle, "curl_global_init", l.global_init, f)
        & resolve(handle, "curl_easy_init", l.easy_init, f) & resolve(handle, "curl_easy_setopt", l.easy_setopt, f)
        & resolve(handle, "curl_easy_getinfo", l.easy_getinfo, f) & resolve(handle, "curl_easy_pause", l.easy_pause, f)
        & resolve(handle, "curl_easy_cleanup", l.easy_cleanup, f)
        & resolve(handle, "curl_slist_append", l.slist_append, f)
        & resolve(handle, "curl_slist_free_all", l.slist_free_all, f)
        & resolve(handle, "curl_multi_init", l.multi_init, f)
        & resolve(handle, "curl_multi_add_handle", l.multi_add_handle, f)
        & resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle, f)
        & resolve(handle, "curl_multi_perform", l.multi_perform, f)
        & resolve(handle, "curl_multi_poll", l.multi_poll, f)
        & resolve(handle, "curl_multi_wakeup", l.multi_wakeup, f)
        & resolve(handle, "curl_multi_info_read", l.multi_info_read, f);
    if (!complete)
        return loaded;
    // Reached only with a full table, since global_init would otherwise possibly be null. A
    // failure here is reported like a failed load, through the same text.
    if (CURLcode const code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        f = std::string(k_soname) + " failed to initialise (code " + std::to_string(int(code)) + ")";
    return loaded;
}

Loaded const& loaded()
{
    // Concurrent first callers wait until the one load has finished.
    static Loaded const* once = nullptr;
    static std::once_flag flag;
    // Never destroyed, like the library itself.
    std::call_once(flag, [] { once = new Loaded(load()); });
    return *once;
}

} // namespace

std::expected<CurlLibrary const*, std::string> load_curl()
{
    Loaded const& l = loaded();
    // An empty failure text is the mark of success.
    if (!l.failure.empty())
        return std::unexpected(l.failure);
    return &l.library;
}

CurlLibrary const& curl()
{
    return loaded().library;
}

} // namespace shell::http::detail
