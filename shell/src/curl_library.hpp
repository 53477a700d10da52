// libcurl, loaded when the first request is prepared rather than at start:
// with its own dependencies (TLS, LDAP, SSH, RTMP, Kerberos) it costs a few
// megabytes that a run which never goes online has no use for.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace shell::http::detail {

// The functions the client calls, resolved from the library.
struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
};

// Loads and initialises the library once; later calls give the same table,
// or the same failure.
std::expected<CurlLibrary const*, std::string> load_curl();

// The table once load_curl() has succeeded.
CurlLibrary const& curl();

} // namespace shell::http::detail
