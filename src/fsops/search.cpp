/*
 * Runs a project search over a parallel text walk, collecting hits file by file up to HIT_LIMIT.
 * Each root has a cancel flag, so starting a new search of a root raises the flag of the search
 * before it. RunningSearches keeps one flag per root under a mutex. fs_search pairs each start
 * with a finish on both the normal and the exception path.
 */
#include "fsops/search.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "fsops/search_lines.hpp"
#include "fsops/search_walk.hpp"
#include "main/text.hpp"

namespace kelvo {
namespace {

// The running search of each root, so that a newer one can stop it.
class RunningSearches {
public:
    std::shared_ptr<std::atomic<bool>> start(const std::string& root) {
        auto mine = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> g(lock_);
        auto& slot = running_[root];
        // Raising the old flag asks that search to stop; the shared_ptr keeps the flag alive for
        // it after the slot is taken over.
        if (slot) slot->store(true);
        slot = mine;
        return mine;
    }
    void finish(const std::string& root, const std::shared_ptr<std::atomic<bool>>& mine) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = running_.find(root);
        // The entry is erased only while it still holds this search's flag, so a search that was
        // replaced leaves its successor's entry alone.
        if (it != running_.end() && it->second == mine) running_.erase(it);
    }

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
};

RunningSearches& running() {
    static RunningSearches r;
    return r;
}

}  // namespace

std::string path_text(const std::string& raw) { return is_valid_utf8(raw) ? raw : lossy_utf8(raw); }

Result<std::vector<SearchHit>> fs_search(const std::string& root, const std::string& query, FindOptions options,
                                         const UnsavedTexts& unsaved) {
    auto built = build_matcher(query, options);
    if (!built) return err(built.error());
    std::vector<SearchHit> hits;
    if (!*built) return hits;
    const Matcher& matcher = **built;

    auto cancel = running().start(root);
    std::function<std::optional<std::vector<SearchHit>>(const TextFile&)> handle =
        [&](const TextFile& f) -> std::optional<std::vector<SearchHit>> {
        std::string rel = path_text(f.rel);
        std::string decoded;
        std::string_view text = f.bytes;
        // Unsaved text is searched as given, skipping the may_match prefilter and the UTF-8 check
        // that disk bytes go through.
        if (auto u = unsaved.find(rel); u != unsaved.end()) {
            text = u->second;
        } else if (!matcher.may_match(text)) {
            return std::nullopt;
        } else if (!is_valid_utf8(text)) {
            decoded = lossy_utf8(text);
            text = decoded;
        }
        std::vector<SearchHit> found;
        for_each_matching_line(text, matcher, [&](uint32_t line, std::string_view content) {
            found.push_back(SearchHit{rel, line, hit_text(content)});
            // Returning false stops the line scan, so one file yields at most HIT_LIMIT hits.
            return found.size() < HIT_LIMIT;
        });
        if (found.empty()) return std::nullopt;
        return found;
    };
    std::function<bool(std::vector<SearchHit>&)> take = [&](std::vector<SearchHit>& found) {
        for (auto& h : found) {
            hits.push_back(std::move(h));
            // Returning false ends the walk once the total reaches HIT_LIMIT, dropping the rest of
            // this file's hits.
            if (hits.size() >= HIT_LIMIT) return false;
        }
        return true;
    };
    try {
        parallel_text_walk<std::vector<SearchHit>>(root, nullptr, handle, take, cancel.get());
    } catch (...) {
        running().finish(root, cancel);
        throw;
    }
    running().finish(root, cancel);
    return hits;
}

Json hits_json(const std::vector<SearchHit>& hits) {
    Json out = Json::array();
    for (const auto& h : hits) {
        Json j;
        j["path"] = h.path;
        j["line"] = h.line;
        j["text"] = h.text;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace kelvo
