// libcurl, opened on first use. With the TLS, Kerberos, LDAP and SSH libraries it pulls in it
// takes tens of milliseconds to load and relocate, and most runs (every short kelvo-call among
// them) make no request at all. Call sites use the table instead of the library's own names.
#pragma once
#include <curl/curl.h>

namespace kelvo::platform {

struct CurlLib {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library's functions. When it cannot be opened every call fails the way the library's own
// do (no handle, CURLE_FAILED_INIT), with a text naming the missing library, so a request
// reports an error instead of taking the program down.
const CurlLib& curl();

}  // namespace kelvo::platform
