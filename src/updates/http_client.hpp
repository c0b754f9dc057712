// One GET request with libcurl: TLS certificate and host-name checks on, redirects followed,
// credentials in the address sent as Basic authorization. Error texts name the failure's kind
// and the address, never the password.
#pragma once
#include <functional>
#include <string>

#include "main/result.hpp"
#include "updates/url.hpp"

namespace kelvo::updates {

struct HttpRequest {
    Url url;
    std::string accept;
    bool allow_plain_http = false;  // test servers on the loopback address only
    // A server that stops sending (or never answers) ends the request after this long, so a
    // stuck check cannot keep every later check from starting.
    long stall_seconds = 60;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // read only for a status from 200 to 299 when read_body says so
};

// Reads the body only when read_body(status) is true; the body is dropped on any failure.
Result<HttpResponse> http_get(const HttpRequest& request, const std::function<bool(long)>& read_body);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(long status);

}  // namespace kelvo::updates
