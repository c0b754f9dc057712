// The language servers this program knows, by editor language, and which of them this machine has.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "main/json.hpp"

namespace kelvo::lsp {

struct KnownServer {
    const char* program;              // looked up on the tool search path
    std::vector<const char*> args;    // fixed arguments
};

struct KnownLanguage {
    const char* language;                 // the editor's language id
    std::vector<KnownServer> candidates;  // in order of preference
};

const std::vector<KnownLanguage>& known_servers();

// The first candidate named exactly `program` (case-sensitive), or null.
const KnownServer* find_known(const std::string& program);

// One record {language, program} per language with an available candidate, in table order;
// `available` is asked at most once per program name.
Json installed_servers(const std::function<bool(const KnownServer&)>& available);

// Whether the tool search path has the program; rust-analyzer must also answer "--version"
// with exit code 0 (a rustup proxy without the component is found but does not run).
bool server_available(const KnownServer& s);

}  // namespace kelvo::lsp
