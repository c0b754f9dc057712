/*
 * Splits path text into components without touching the disk, then joins them again. split and
 * join are shared by lexically_clean, last_name and parent_text. resolve_path combines these
 * lexical forms with stat and realpath. For a folder it uses the folder's own canonical form; for
 * anything else it uses the canonical parent plus the last name. Whenever the system refuses a
 * path, it falls back to the cleaned text.
 */
#include "fsops/core/path_text.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "main/text.hpp"

namespace kelvo {
namespace {

struct Parts {
    bool rooted = false;
    std::vector<std::string> comps;  // "." only as the first component of a relative path
};

// Runs of "/" are skipped. For example "a//./b/" gives {a, b}, while "./a" keeps its leading "."
// as {., a}, and "/./a" drops it as {a} because the path is rooted.
Parts split(const std::string& path) {
    Parts p;
    p.rooted = !path.empty() && path[0] == '/';
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        if (j > i) {
            std::string c = path.substr(i, j - i);
            bool first = p.comps.empty() && !p.rooted && i == 0;
            if (c != "." || first) p.comps.push_back(std::move(c));
        }
        i = j;
    }
    return p;
}

// count lets parent_text drop the last component. A rooted path with count 0 gives "/", so the
// parent of "/a" is "/".
std::string join(const Parts& p, size_t count) {
    std::string out = p.rooted ? "/" : "";
    for (size_t k = 0; k < count; ++k) {
        if (k) out += '/';
        out += p.comps[k];
    }
    return out;
}

bool names_folder(const std::string& path) {
    struct stat st;
    // The NUL check comes first because stat would read the name only up to the NUL.
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string slash_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // the system would read the name only up to a NUL: such a path names nothing
    if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
    // realpath with a null buffer allocates the result, which is copied and then freed.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::filesystem::path out(real);
    std::free(real);
    return out;
}

std::string lexically_clean(const std::string& path) {
    Parts p = split(path);
    return join(p, p.comps.size());
}

std::optional<std::string> last_name(const std::string& path) {
    Parts p = split(path);
    if (p.comps.empty()) return std::nullopt;
    const std::string& last = p.comps.back();
    if (last == ".." || last == ".") return std::nullopt;
    return last;
}

std::string parent_text(const std::string& path) {
    Parts p = split(path);
    // A bare name like "a" has one component, so join with count 0 returns "". A lone "/" has none
    // and returns "" here too.
    if (p.comps.empty()) return "";
    return join(p, p.comps.size() - 1);
}

ResolvedPath resolve_path(const std::string& path) {
    ResolvedPath r;
    r.is_dir = names_folder(path);
    std::string normal;
    if (r.is_dir) {
        auto c = canonical_path(path);
        normal = c ? c->native() : lexically_clean(path);
    } else if (auto name = last_name(path); name && !parent_text(path).empty()) {
        auto c = canonical_path(parent_text(path));
        if (c) {
            normal = c->native();
            // A canonical parent of "/" already ends in a slash, which avoids writing "//name".
            if (normal.empty() || normal.back() != '/') normal += '/';
            normal += *name;
        } else {
            normal = lexically_clean(path);
        }
    } else {
        normal = lexically_clean(path);
    }
    r.path = slash_path(normal);
    // The caller's own last name wins. For "/a/.." it is nothing, so the name comes from the
    // normalised path; for "/" both are nothing and the name is the path itself.
    if (auto name = last_name(path)) r.name = lossy_utf8(*name);
    else if (auto n = last_name(normal)) r.name = lossy_utf8(*n);
    else r.name = r.path;
    return r;
}

Json to_json(const ResolvedPath& r) {
    Json j;
    j["path"] = r.path;
    j["name"] = r.name;
    j["is_dir"] = r.is_dir;
    return j;
}

}  // namespace kelvo
