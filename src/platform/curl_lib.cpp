/*
 * Opens libcurl at run time and fills a table with nine of its functions, so the library is loaded
 * only when a request first needs it. curl() builds the table once, through the thread-safe
 * initialisation of a function-local static, by calling load(), which resolves each symbol with
 * take(). If the library cannot be opened, or any one symbol is missing, the whole table becomes
 * the set of failing fallback functions, never a mix of real and fallback entries.
 */
#include "platform/curl_lib.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kelvo::platform {
namespace {

// Stand-ins for a library that is not there: every request ends at its first step.
CURLcode no_global_init(long) { return CURLE_FAILED_INIT; }
CURL* no_easy_init() { return nullptr; }
CURLcode no_easy_setopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode no_easy_perform(CURL*) { return CURLE_FAILED_INIT; }
CURLcode no_easy_getinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
void no_easy_cleanup(CURL*) {}
const char* no_easy_strerror(CURLcode) { return "libcurl.so.4 could not be loaded"; }
curl_slist* no_slist_append(curl_slist* list, const char*) { return list; }
void no_slist_free_all(curl_slist*) {}

const CurlLib kMissing = {no_global_init,   no_easy_init,     no_easy_setopt, no_easy_perform, no_easy_getinfo,
                          no_easy_cleanup,  no_easy_strerror, no_slist_append, no_slist_free_all};

// Casts the symbol to the slot's exact function-pointer type; the slot is left untouched when the
// name is not found.
template <class F>
bool take(void* lib, const char* name, F& slot) {
    void* f = ::dlsym(lib, name);
    if (!f) return false;
    slot = reinterpret_cast<F>(f);
    return true;
}

CurlLib load() {
    // never closed: handles and callbacks of the library live as long as the program
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return kMissing;
    CurlLib c{};
    // The && chain stops at the first missing name, and the partly filled c is then thrown away.
    bool all = take(lib, "curl_global_init", c.global_init) && take(lib, "curl_easy_init", c.easy_init) &&
               take(lib, "curl_easy_setopt", c.easy_setopt) && take(lib, "curl_easy_perform", c.easy_perform) &&
               take(lib, "curl_easy_getinfo", c.easy_getinfo) && take(lib, "curl_easy_cleanup", c.easy_cleanup) &&
               take(lib, "curl_easy_strerror", c.easy_strerror) && take(lib, "curl_slist_append", c.slist_append) &&
               take(lib, "curl_slist_free_all", c.slist_free_all);
    return all ? c : kMissing;
}

}  // namespace

const CurlLib& curl() {
    static const CurlLib lib = load();
    return lib;
}

}  // namespace kelvo::platform
