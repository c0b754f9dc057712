// Absolute URLs as the web's URL standard reads them, for the update road: scheme lowered,
// special schemes (http, https, ws, wss, ftp) with a checked host and port, the path and query
// percent-encoded, dot segments removed. Failures give the parser's reason text.
#pragma once
#include <optional>
#include <string>

#include "main/result.hpp"

namespace kelvo::updates {

struct Url {
    std::string scheme;
    std::string username;  // percent-encoded, as written
    std::string password;
    std::string host;
    std::optional<unsigned> port;  // absent for the scheme's default port
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool special = true;

    // The serialised URL.
    std::string href() const;
    // The same without the user name and password (for requests and messages).
    std::string href_without_credentials() const;
};

// Reasons: "empty host", "invalid international domain name", "invalid port number", "invalid
// IPv4 address", "invalid IPv6 address", "invalid domain character", "relative URL without a base".
Result<Url> parse_url(const std::string& input);

std::string percent_decode(const std::string& text);
// "%XX" (upper-case hex) for C0 controls, DEL, every byte from 0x80, and the characters in `extra`.
std::string percent_encode(const std::string& text, const char* extra);

}  // namespace kelvo::updates
