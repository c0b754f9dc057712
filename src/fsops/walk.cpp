#include "fsops/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <utility>

#include "main/launcher.hpp"
#include "main/text.hpp"

namespace kelvo {
namespace {

// Links between folders can form a structure that is finite but exponentially large to walk
// (each folder linking twice to the next); this bounds the folders entered in one walk.
constexpr size_t kMaxFoldersEntered = 200000;

struct FallbackWalk {
    const PathSink& add;
    size_t limit;
    size_t found = 0;
    size_t folders = 0;
    // (device, inode) of the folders on the way down from the root: entering one of them again
    // would repeat the same files forever.
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    // Returns false once the walk must end everywhere.
    bool walk(const std::string& dir, const std::string& rel) {
        if (found >= limit || folders >= kMaxFoldersEntered) return false;
        DIR* d = ::opendir(dir.c_str());
        if (!d) return true;
        ++folders;
        struct stat self{};
        if (::fstat(::dirfd(d), &self) == 0) {
            auto key = std::make_pair(self.st_dev, self.st_ino);
            if (std::find(ancestors.begin(), ancestors.end(), key) != ancestors.end()) {
                ::closedir(d);
                return true;
            }
            ancestors.push_back(key);
        } else {
            ancestors.emplace_back(0, 0);
        }
        bool go_on = true;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (found >= limit) {
                go_on = false;
                break;
            }
            std::string path = join_path(dir, name);
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st{};
                is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
            if (is_dir) {
                if (is_skip_dir(name)) continue;
                if (!walk(path, child)) {
                    go_on = false;
                    break;
                }
            } else {
                if (is_valid_utf8(child)) add(child);
                else add(lossy_utf8(child));
                ++found;
            }
        }
        ancestors.pop_back();
        ::closedir(d);
        return go_on;
    }
};

// The path of `dir` relative to `root`, component by component; empty when `dir` is `root`.
std::string relative_to(const std::string& dir, const std::string& root) {
    auto d = path_steps(dir), r = path_steps(root);
    if (d.size() < r.size() || !std::equal(r.begin(), r.end(), d.begin()) ||
        (dir.starts_with('/') != root.starts_with('/')))
        return dir;
    std::string rel;
    for (size_t i = r.size(); i < d.size(); ++i) {
        if (!rel.empty()) rel += '/';
        rel += d[i];
    }
    return rel;
}

}  // namespace

std::vector<std::string_view> path_steps(std::string_view p) {
    std::vector<std::string_view> v;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        auto c = p.substr(i, j - i);
        if (!c.empty() && c != ".") v.push_back(c);
        i = j + 1;
    }
    return v;
}

bool is_skip_dir(std::string_view name) {
    return std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end();
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + name.size() + 1);
    p += dir;
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    return p;
}

void walk_files(const std::string& dir, const std::string& root, std::vector<std::string>& out, size_t limit) {
    if (out.size() >= limit) return;
    walk_files_each(dir, root, limit - out.size(), [&out](std::string_view p) { out.emplace_back(p); });
}

void walk_files_each(const std::string& dir, const std::string& root, size_t limit, const PathSink& add) {
    if (limit == 0) return;
    FallbackWalk w{add, limit};
    w.walk(dir, relative_to(dir, root));
}

namespace {

// git's list, read as it comes so that reading stops at the limit, each name handed on as soon
// as its end is read. False when git cannot answer (missing, no repository, a broken one); names
// handed on before git failed are then part of what the caller got.
bool git_files(const std::string& root, size_t limit, const PathSink& add) {
    auto spec = tool_command("git");
    spec.args = {"ls-files", "--cached", "--others", "--exclude-standard", "-z"};
    spec.cwd = root;
    auto started = platform::spawn(spec, {platform::Stdio::Null, platform::Stdio::Pipe, platform::Stdio::Null});
    if (!started) return false;
    platform::Child child = std::move(*started);
    size_t found = 0;
    std::string partial;  // a name cut by the end of a read
    auto hand_on = [&](std::string_view name) {
        if (is_valid_utf8(name)) add(name);
        else add(lossy_utf8(name));
        ++found;
    };
    char buf[64 * 1024];
    while (found < limit) {
        ssize_t r = ::read(child.stdout_fd(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::string_view chunk(buf, static_cast<size_t>(r));
        size_t i = 0;
        while (i < chunk.size() && found < limit) {
            size_t j = chunk.find('\0', i);
            if (j == std::string_view::npos) {
                partial.append(chunk.substr(i));
                break;
            }
            if (partial.empty()) {
                if (j > i) hand_on(chunk.substr(i, j - i));
            } else {
                partial.append(chunk.substr(i, j - i));
                hand_on(partial);
                partial.clear();
            }
            i = j + 1;
        }
    }
    if (found >= limit) {
        // the rest of the list is not wanted; git need not finish printing it
        child.close_stdout();
        child.kill_group();
        child.wait();
        return true;
    }
    child.close_stdout();
    if (child.wait() != 0) return false;
    if (!partial.empty()) hand_on(partial);
    return true;
}

}  // namespace

void fs_walk_each(const std::string& root, size_t limit, const PathSink& add, const std::function<void()>& restart) {
    if (git_files(root, limit, add)) return;
    restart();
    walk_files_each(root, root, limit, add);
}

std::vector<std::string> fs_walk(const std::string& root, size_t limit) {
    std::vector<std::string> out;
    fs_walk_each(root, limit, [&out](std::string_view p) { out.emplace_back(p); }, [&out] { out.clear(); });
    return out;
}

Json fs_walk_wire(const std::string& root, size_t limit) {
    // room for names of the usual length; only the part written to is ever touched
    const size_t room = limit * 64;
    WireStringArray text(room);
    fs_walk_each(root, limit, [&text](std::string_view p) { text.add(p); }, [&text, room] { text = WireStringArray(room); });
    return std::move(text).finish();
}

}  // namespace kelvo
