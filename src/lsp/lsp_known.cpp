/*
 * Holds the fixed table of language servers by editor language and answers which of them are
 * usable here. installed_servers walks the table in order, asks the given probe once per program
 * name and keeps the first usable candidate of each language. server_available, the usual probe,
 * checks the tool search path and, for rust-analyzer alone, also runs a bounded version check.
 */
#include "lsp/lsp_known.hpp"

#include <chrono>
#include <map>
#include <string_view>
#include <thread>

#include "main/launcher.hpp"

namespace kelvo::lsp {
namespace {

// A version check that never ends must not hold up the list: past this it counts as failed.
constexpr auto kVersionCheckLimit = std::chrono::seconds(10);

bool runs_version_check(const std::string& program) {
    auto spec = tool_command(program);
    spec.args = {"--version"};
    auto started = platform::spawn(spec, {platform::Stdio::Null, platform::Stdio::Null, platform::Stdio::Null});
    if (!started) return false;
    auto& child = started.value();
    auto deadline = std::chrono::steady_clock::now() + kVersionCheckLimit;
    auto pause = std::chrono::milliseconds(2);
    int code = -1;
    // The pause doubles (2, 4, 8, 16, 32, then 50 ms), which keeps a quick exit cheap. Past the
    // ten-second deadline the process group is killed and reaped, and the check fails.
    while (!child.try_wait(code)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            child.kill_group();
            child.wait();
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return code == 0;
}

}  // namespace

const std::vector<KnownLanguage>& known_servers() {
    static const std::vector<KnownLanguage> table = {
        {"rust", {{"rust-analyzer", {}}}},
        {"typescript", {{"typescript-language-server", {"--stdio"}}}},
        {"javascript", {{"typescript-language-server", {"--stdio"}}}},
        {"python",
         {{"pyright-langserver", {"--stdio"}}, {"basedpyright-langserver", {"--stdio"}}, {"pylsp", {}}}},
        {"go", {{"gopls", {}}}},
        {"c", {{"clangd", {}}}},
        {"cpp", {{"clangd", {}}}},
    };
    return table;
}

// The pointer is into a function-local static table, so it stays valid for the whole run.
const KnownServer* find_known(const std::string& program) {
    for (const auto& entry : known_servers())
        for (const auto& c : entry.candidates)
            if (program == c.program) return &c;
    return nullptr;
}

Json installed_servers(const std::function<bool(const KnownServer&)>& available) {
    std::map<std::string, bool> probed;
    Json out = Json::array();
    for (const auto& entry : known_servers()) {
        for (const auto& c : entry.candidates) {
            auto it = probed.find(c.program);
            // The cache lets clangd, listed for both c and cpp, be probed once.
            if (it == probed.end()) it = probed.emplace(c.program, available(c)).first;
            if (!it->second) continue;
            Json rec = Json::object();
            rec["language"] = entry.language;
            rec["program"] = c.program;
            out.push_back(std::move(rec));
            // Only the first usable candidate per language is recorded; a language with none gives
            // no record.
            break;
        }
    }
    return out;
}

bool server_available(const KnownServer& s) {
    if (!find_tool(s.program)) return false;
    if (std::string_view(s.program) == "rust-analyzer") return runs_version_check(s.program);
    return true;
}

}  // namespace kelvo::lsp
