/*
 * Watches a project folder with inotify on a thread of its own and feeds what it reports into the
 * batching loop. fs_watch opens the inotify and wake descriptors and watches the root. It then
 * makes the new Watcher the app's current one, stops the previous one, and starts run_watch. There
 * WatchTree maps watch descriptors to folders, adds watches on the folders below a bounded number
 * at a time between waits, and turns inotify records into paths. stop sets the flag and writes the
 * wake descriptor so a blocked poll returns, then joins the thread.
 */
#include "fsops/watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <system_error>
#include <unordered_map>

#include "fsops/walk.hpp"
#include "fsops/watch_batch.hpp"
#include "main/os_error.hpp"
#include "main/panic.hpp"

namespace kelvo {
namespace {

// Changes to contents, names and details; never reads or opens.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// Folders below the root: never through a link (no cycles, nothing outside the project).
constexpr uint32_t kDirMask = kMask | IN_ONLYDIR | IN_DONT_FOLLOW;
// Folders set up per wait, so reports keep flowing while a large tree is still being added.
constexpr int kFoldersPerStep = 256;

// The folders under watch, keyed by watch descriptor, and those still to add.
class WatchTree {
public:
    // fs_watch already made the root's watch, so only its descriptor is recorded.
    WatchTree(Watcher& w) : w_(w) { dirs_[w.root_wd] = w.root; }

    // Folders still to add, with whether they are new since the watch began: a new folder's
    // entries are reported, since they may have appeared before its watch did.
    void queue(std::string path, bool fresh, bool watched = false) {
        pending_.push_back(Pending{std::move(path), fresh, watched});
    }
    bool busy() const { return !pending_.empty(); }

    // Bounded per call and halted by stopping, so a large tree neither holds up reports nor delays
    // stop.
    void add_some(std::vector<std::string>& report) {
        for (int n = 0; n < kFoldersPerStep && !pending_.empty() && !w_.stopping.load(); ++n) {
            Pending p = std::move(pending_.front());
            pending_.pop_front();
            add(p, report);
        }
    }

    // Turns what inotify delivered into reported paths.
    void take(const char* buf, size_t len, WatchReport& report) {
        size_t off = 0;
        // Each record is a header followed by `len` bytes of name, so the offset moves by both.
        while (off + sizeof(inotify_event) <= len) {
            auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += sizeof(inotify_event) + ev->len;
            // Queue overflow records belong to no folder, so they are handled before the
            // descriptor lookup.
            if (ev->mask & IN_Q_OVERFLOW) {
                report.overflow = true;
                continue;
            }
            auto it = dirs_.find(ev->wd);
            if (it == dirs_.end()) continue;
            // The kernel dropped this watch; its descriptor leaves the map so later records for it
            // are skipped.
            if (ev->mask & IN_IGNORED) {
                dirs_.erase(it);
                continue;
            }
            // A record about the watched folder itself, such as its deletion or move.
            if (ev->len == 0 || ev->name[0] == '\0') {
                // the folder itself; below the root its parent reports it already
                if (ev->wd == w_.root_wd) report.paths.push_back(w_.root);
                continue;
            }
            std::string path = join_path(it->second, ev->name);
            if (ev->mask & IN_ISDIR) {
                // Folders moved away lose their watches, which would otherwise report under the
                // old name.
                if (ev->mask & IN_MOVED_FROM) forget(path);
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (wanted(path, ev->name)) queue(path, true);
                }
            }
            report.paths.push_back(std::move(path));
        }
    }

private:
    struct Pending {
        std::string path;
        bool fresh;
        bool watched;
    };

    // Folders whose contents are never reported need no watch of their own; inside .git
    // every change counts, so there all folders are watched.
    bool wanted(const std::string& path, std::string_view name) const {
        if (!is_ignored_dir(name)) return true;
        // Only the part after the root is searched, so a root path that itself contains .git does
        // not make every ignored folder wanted.
        std::string_view rel = std::string_view(path).substr(std::min(path.size(), w_.root.size()));
        return rel.find("/.git/") != std::string_view::npos || rel.starts_with(".git/");
    }

    void add(const Pending& p, std::vector<std::string>& report) {
        if (!p.watched) {
            // IN_ONLYDIR and IN_DONT_FOLLOW refuse links and non-folders. The watch goes on before
            // the listing, so an entry made in between shows in the listing, through the watch, or
            // both; the batch's set absorbs the repeat.
            int wd = ::inotify_add_watch(w_.inotify, p.path.c_str(), kDirMask);
            if (wd < 0) {
                // Warned once per tree; a folder that cannot be watched is also not listed.
                if ((errno == ENOSPC || errno == ENOMEM) && !warned_) {
                    warned_ = true;
                    std::fprintf(stderr, "[watch] cannot watch every folder of %s: %s\n", w_.root.c_str(),
                                 last_os_error().c_str());
                }
                return;
            }
            dirs_[wd] = p.path;
        }
        DIR* d = ::opendir(p.path.c_str());
        if (!d) return;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = join_path(p.path, name);
            if (p.fresh) report.push_back(child);
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st{};
                // lstat, so a link to a folder is not queued.
                is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            // Children inherit fresh: every entry under a new folder is reported, and none from
            // the root's first listing.
            if (is_dir && wanted(child, name)) queue(child, p.fresh);
        }
        ::closedir(d);
    }

    // A folder moved away: its watches would report under its old name.
    void forget(const std::string& path) {
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            const std::string& p = it->second;
            // Matches the folder and every folder below it, requiring "/" after the prefix so
            // "a/bc" is not taken for "a/b"; the root's watch always stays.
            if (it->first != w_.root_wd && (p == path || (p.size() > path.size() && p.starts_with(path) && p[path.size()] == '/'))) {
                ::inotify_rm_watch(w_.inotify, it->first);
                it = dirs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    Watcher& w_;
    std::unordered_map<int, std::string> dirs_;
    std::deque<Pending> pending_;
    bool warned_ = false;
};

void run_watch(App& app, Watcher& w, std::vector<std::string> prefixes) {
    WatchTree tree(w);
    // The root is already watched and its entries existed before the watch, so it is only listed
    // to queue its folders.
    tree.queue(w.root, false, true);
    // Aligned so records can be read in place as inotify_event.
    alignas(inotify_event) char buf[64 * 1024];
    auto wait = [&](std::chrono::milliseconds timeout) {
        WatchReport r;
        if (w.stopping.load()) return r.closed = true, r;
        if (tree.busy()) {
            tree.add_some(r.paths);
            // While folders remain queued, poll does not block, so the next step comes at once.
            timeout = std::chrono::milliseconds(0);
        }
        pollfd fds[2] = {{w.inotify, POLLIN, 0}, {w.wake, POLLIN, 0}};
        int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
        // A readable wake descriptor means stop has run.
        if (w.stopping.load() || (n > 0 && (fds[1].revents & POLLIN))) return r.closed = true, r;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            // The descriptor is non-blocking, so reading until a read gives nothing drains every
            // pending record.
            for (;;) {
                ssize_t got = ::read(w.inotify, buf, sizeof buf);
                if (got <= 0) break;
                tree.take(buf, static_cast<size_t>(got), r);
            }
        }
        return r;
    };
    WatchBatcher batcher(std::move(prefixes), WatchClock::now());
    watch_loop(wait, [] { return WatchClock::now(); }, batcher, w.root,
               [&](const std::string& event, const Json& payload) { app.emit(event, payload); });
}

}  // namespace

Watcher::~Watcher() {
    stop();
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
}

void Watcher::stop() {
    stopping.store(true);
    if (wake >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
    // A thread cannot join itself, so stop called on the watch thread only sets the flag and
    // wakes.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

Result<Json> fs_watch(App& app, const std::string& root) {
    auto w = std::make_shared<Watcher>();
    w->root = root;
    w->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->inotify < 0) return err(last_os_error());
    w->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->wake < 0) return err(last_os_error());
    // The root gets kMask without IN_DONT_FOLLOW, so a root given as a link is followed.
    w->root_wd = ::inotify_add_watch(w->inotify, root.c_str(), kMask);
    if (w->root_wd < 0) return err("cannot watch " + root + ": " + last_os_error());

    auto& state = app.watch();
    std::shared_ptr<Watcher> old;
    {
        std::lock_guard<std::mutex> g(state.lock);
        old = std::move(state.current);
        state.current = w;
    }
    if (old) old->stop();

    auto prefixes = watch_prefixes(root);
    try {
        EmitterGuard guard(app);
        // The thread holds a raw pointer; ~Watcher runs stop, which joins this thread from any
        // other thread before the members it reads are destroyed.
        w->thread = std::thread([&app, raw = w.get(), prefixes = std::move(prefixes), guard = std::move(guard)]() mutable {
            guarded([&] { run_watch(app, *raw, std::move(prefixes)); });
        });
    } catch (const std::system_error& e) {
        // The Watcher is cleared only if no later fs_watch has already replaced it.
        std::lock_guard<std::mutex> g(state.lock);
        if (state.current == w) state.current.reset();
        return err(std::string("cannot start the change watcher: ") + e.what());
    }
    return Json(nullptr);
}

void stop_current_watch(WatchState& state) {
    std::shared_ptr<Watcher> w;
    {
        std::lock_guard<std::mutex> g(state.lock);
        // Taken out under the lock and stopped outside it, as in fs_watch.
        w = std::move(state.current);
    }
    if (w) w->stop();
}

}  // namespace kelvo
