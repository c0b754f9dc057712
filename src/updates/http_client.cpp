/*
 * Performs one GET with libcurl, with both callbacks sharing a Transfer record. The header
 * callback tracks the latest status line. The body callback asks the caller's read_body once, at
 * the first body chunk, whether to keep the body. A refusal aborts the transfer but is still
 * returned as a response with that status and no body. After the transfer, curl's result code is
 * turned into error texts that name the address without credentials, and status_text formats a
 * code with its reason phrase.
 */
#include "updates/http_client.hpp"

#include "platform/curl_lib.hpp"


#include <mutex>

#include "context/app_config.hpp"

namespace kelvo::updates {
namespace {

// Lives on http_get's stack for the length of easy_perform. read_body points at the caller's
// predicate, which outlives the call.
struct Transfer {
    const std::function<bool(long)>* read_body;
    long status = 0;
    bool status_seen = false;
    bool reading = false;
    bool stopped = false;  // the body was not wanted
    std::string body;
};

// Only lines starting with "HTTP/" change the status, and each one overwrites the last, so after a
// redirect or a 100 Continue the status is the latest one seen. Every line is reported as
// consumed.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // a new status line (after a redirect, or a 100 Continue)
        auto sp = line.find(' ');
        // strtol reads the digits after the first space, so "HTTP/1.1 404 Not Found" gives 404.
        if (sp != std::string::npos) t->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        t->status_seen = true;
    }
    return size * count;
}

// The keep-or-drop decision is made once, at the first chunk, with the status known then.
// Returning the write-error value makes curl stop with CURLE_WRITE_ERROR, which http_get tells
// apart from other write failures through stopped.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->reading) {
        if (!(*t->read_body)(t->status)) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->reading = true;
    }
    t->body.append(data, size * count);
    return size * count;
}

std::string with_url(const char* kind, const Url& url) {
    return std::string(kind) + " for url (" + url.href_without_credentials() + ")";
}

}  // namespace

std::string status_text(long status) {
    static const struct {
        long code;
        const char* reason;
    } reasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
        {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // Linear search of the table; a code that is not listed keeps its number with the placeholder
    // reason.
    for (const auto& r : reasons)
        if (r.code == status) return std::to_string(status) + " " + r.reason;
    return std::to_string(status) + " <unknown status code>";
}

Result<HttpResponse> http_get(const HttpRequest& request, const std::function<bool(long)>& read_body) {
    static std::once_flag init;
    // Global curl setup runs once per process, before any easy handle is made; call_once also
    // makes concurrent first callers wait for it.
    std::call_once(init, [] { platform::curl().global_init(CURL_GLOBAL_DEFAULT); });
    const Url& url = request.url;
    CURL* curl = platform::curl().easy_init();
    if (!curl) return err("builder error");
    Transfer t{&read_body};
    // Credentials are taken out of the address and set separately, so the URL given to curl and
    // every error text carry none.
    std::string target = url.href_without_credentials();
    std::string user = percent_decode(url.username), password = percent_decode(url.password);
    std::string agent = std::string("kelvo-ide-updater/") + config::kVersion;
    curl_slist* headers = platform::curl().slist_append(nullptr, ("Accept: " + request.accept).c_str());
    // The same list limits redirect targets, so without allow_plain_http an https request cannot
    // be redirected to http.
    const char* protocols = request.allow_plain_http ? "http,https" : "https";

    platform::curl().easy_setopt(curl, CURLOPT_URL, target.c_str());
    platform::curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    platform::curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    platform::curl().easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    platform::curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    platform::curl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    platform::curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    platform::curl().easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    platform::curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    platform::curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    platform::curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    platform::curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // With a floor of 1 byte per second, a transfer that receives nothing for stall_seconds is
    // aborted.
    platform::curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    platform::curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
    platform::curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    platform::curl().easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    platform::curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    platform::curl().easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (!user.empty() || !password.empty()) {
        platform::curl().easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        platform::curl().easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        platform::curl().easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    // The redirect count and final status are read before cleanup, because the handle is freed
    // right after.
    CURLcode rc = platform::curl().easy_perform(curl);
    long redirects = 0;
    platform::curl().easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    long final_status = 0;
    platform::curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &final_status);
    platform::curl().slist_free_all(headers);
    platform::curl().easy_cleanup(curl);

    // A refusal by read_body is not an error: the caller gets the status with an empty body.
    if (rc == CURLE_WRITE_ERROR && t.stopped) return HttpResponse{t.status, {}};
    // An unsupported protocol after at least one redirect means the redirect pointed at a scheme
    // not in the list, such as http.
    if (rc == CURLE_TOO_MANY_REDIRECTS || (rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
        return err(with_url("error following redirect", url));
    if (rc != CURLE_OK) {
        // No status line means nothing came back, so the request itself failed; otherwise the
        // failure happened while reading the response.
        if (!t.status_seen) return err(with_url("error sending request", url));
        return err(with_url("request or response body error", url));
    }
    HttpResponse r;
    // curl's final response code is preferred; the status parsed from the headers is the fallback
    // when curl reports 0.
    r.status = final_status ? final_status : t.status;
    // no body arrived at all (204, or an empty 200): ask once so the caller's rule still applies
    if (!t.reading && !read_body(r.status)) return r;
    r.body = std::move(t.body);
    return r;
}

}  // namespace kelvo::updates
