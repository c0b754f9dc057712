// One blocking HTTP request with TLS (libcurl). A new client for every request; nothing is kept
// between requests, and no User-Agent of our own is sent.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.hpp"

namespace kelvo::ai {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value", sent in this order
    std::optional<std::string> body;   // a POST of JSON when given, a GET otherwise
};

struct HttpLimits {
    std::chrono::milliseconds connect{20'000};
    // The longest wait for data on an open connection (there is no overall limit).
    std::chrono::milliseconds read{300'000};
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The whole response, whatever its status; a failure to connect, send or receive is the
// client's text.
Result<HttpResponse> http_fetch(const HttpRequest& request, const HttpLimits& limits = {});

// How a streamed response went.
struct StreamOutcome {
    long status = 0;                       // 0 when no response head arrived
    std::string error_body;                // the whole body of a response with status 400 or above
    bool stopped = false;                  // a handler asked to stop
    std::optional<std::string> failure;    // the client's text when the transfer failed
};

struct StreamHandlers {
    // Every line of a response below status 400, as it arrives ("\n" ends a line and a "\r" before
    // it is dropped; a last line without "\n" still counts). False stops the transfer.
    std::function<bool(std::string_view line)> line;
    // Asked about once a second while the transfer runs, data or not; true stops it.
    std::function<bool()> stop;
};

StreamOutcome http_stream(const HttpRequest& request, const StreamHandlers& handlers, const HttpLimits& limits = {});

}  // namespace kelvo::ai
