/*
 * Holds the fixed table of commands, a registry of command bodies and record checks that
 * subsystems fill in, and the path each call takes. dispatch_command looks the name up with
 * find_command, then runs run_call either inline or as a pool job. run_call validates the
 * arguments with check_args and only then hands an Args wrapper to the body found by body_of. Both
 * maps of the registry sit behind one mutex, because lookups can come from pool threads.
 */
#include "main/dispatcher.hpp"

#include <map>
#include <mutex>

#include "main/pool.hpp"

namespace kelvo {
namespace {

using K = CommandKind;
using T = ArgType;

// Both maps are keyed by name, and a later registration under the same name replaces the earlier
// one.
struct Registry {
    std::mutex lock;
    std::map<std::string, CommandBody> bodies;
    std::map<std::string, RecordCheck> checks;
};

// A function-local static, so the registry exists before any subsystem's installer runs, whatever
// order static objects are built in.
Registry& registry() {
    static Registry r;
    return r;
}

// A copy of the body is returned, so the body runs after the lock is released. A slow body then
// holds up no other lookup, and a body that registers something does not deadlock.
CommandBody body_of(const std::string& name) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.bodies.find(name);
    if (it != r.bodies.end()) return it->second;
    // A table entry with no registered body answers with an error: "fs_walk" with no body gives
    // "fs_walk is not available yet".
    return [name](App&, const Args&) -> Result<Json> { return err(name + " is not available yet"); };
}

// An empty RecordCheck means no check is registered; check_args tests it as a bool and then checks
// only the JSON type.
RecordCheck check_of(const std::string& record) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.checks.find(record);
    return it == r.checks.end() ? RecordCheck{} : it->second;
}

// The arguments are checked before the Args object is built, so the Args accessors may assume
// every required key is present and has its declared type.
Result<Json> run_call(App& app, const CommandSpec& spec, const Json& args) {
    if (auto bad = check_args(spec, args)) return err(*bad);
    return body_of(spec.name)(app, Args(args));
}

}  // namespace

// Built once and never changed, so the addresses of its entries stay fixed; find_command's index
// relies on that. For each command, the order of its ArgSpecs is the order in which check_args
// reports failures.
const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"app_info", K::Sync, {}},
        {"ui_log", K::Sync, {{"level", T::String}, {"message", T::String}}},
        {"default_commit_instructions", K::Sync, {}},
        {"settings_load", K::Blocking, {}},
        {"settings_save", K::Sync, {{"settings", T::Record, "Settings"}}},
        {"pick_folder", K::Blocking, {}},
        {"fs_resolve", K::Blocking, {{"path", T::String}}},
        {"fs_list", K::Blocking, {{"path", T::String}}},
        {"fs_read", K::Blocking, {{"path", T::String}}},
        {"fs_write", K::Blocking, {{"path", T::String}, {"content", T::String}}},
        {"fs_create", K::Blocking, {{"path", T::String}, {"isDir", T::Bool}}},
        {"fs_rename", K::Blocking, {{"from", T::String}, {"to", T::String}}},
        {"fs_delete", K::Blocking, {{"path", T::String}}},
        {"fs_reveal", K::Sync, {{"path", T::String}}},
        {"open_external", K::Sync, {{"target", T::String}}},
        {"fs_walk", K::Blocking, {{"root", T::String}}},
        {"fs_search", K::Blocking,
         {{"root", T::String}, {"query", T::String}, {"options", T::OptRecord, "FindOptions"},
          {"unsaved", T::OptStringMap}}},
        {"fs_replace", K::Blocking, {{"request", T::Record, "ReplaceRequest"}}},
        {"fs_watch", K::Sync, {{"root", T::String}}},
        {"lsp_servers", K::Blocking, {}},
        {"lsp_start", K::Task, {{"root", T::String}, {"program", T::String}}},
        {"lsp_send", K::Task, {{"id", T::U64}, {"body", T::String}}},
        {"lsp_stop", K::Task, {{"id", T::U64}}},
        {"pty_spawn", K::Sync,
         {{"cwd", T::String}, {"program", T::OptString}, {"args", T::OptStringArray}, {"cols", T::U16},
          {"rows", T::U16}}},
        {"pty_write", K::Sync, {{"id", T::U32}, {"data", T::String}}},
        {"pty_resize", K::Sync, {{"id", T::U32}, {"cols", T::U16}, {"rows", T::U16}}},
        {"pty_kill", K::Sync, {{"id", T::U32}}},
        {"ai_providers", K::Blocking, {}},
        {"ai_complete", K::Blocking,
         {{"provider", T::String}, {"prompt", T::String}, {"cwd", T::String}, {"model", T::OptString}}},
        {"ai_claude_sessions", K::Blocking, {}},
        {"ai_openrouter_models", K::Blocking, {}},
        {"ai_openrouter_chat", K::Sync,
         {{"id", T::String}, {"model", T::String}, {"messages", T::RecordArray, "Message"}}},
        {"ai_cancel", K::Sync, {{"id", T::String}}},
        {"git_status", K::Blocking, {{"repo", T::String}}},
        {"git_stage", K::Blocking, {{"repo", T::String}, {"paths", T::StringArray}}},
        {"git_unstage", K::Blocking, {{"repo", T::String}, {"paths", T::StringArray}}},
        {"git_discard", K::Blocking,
         {{"repo", T::String}, {"tracked", T::StringArray}, {"untracked", T::StringArray}}},
        {"git_diff", K::Blocking,
         {{"repo", T::String}, {"path", T::String}, {"staged", T::Bool}, {"untracked", T::Bool}}},
        {"git_diff_all", K::Blocking, {{"repo", T::String}, {"staged", T::Bool}}},
        {"git_show", K::Blocking, {{"repo", T::String}, {"spec", T::String}}},
        {"git_commit", K::Blocking, {{"repo", T::String}, {"message", T::String}, {"amend", T::Bool}}},
        {"git_log", K::Blocking, {{"repo", T::String}, {"count", T::U32}}},
        {"git_branches", K::Blocking, {{"repo", T::String}}},
        {"git_checkout", K::Blocking, {{"repo", T::String}, {"name", T::String}, {"create", T::Bool}}},
        {"git_push", K::Blocking, {{"repo", T::String}}},
        {"git_pull", K::Blocking, {{"repo", T::String}}},
        {"git_fetch", K::Blocking, {{"repo", T::String}}},
        {"git_init", K::Blocking, {{"path", T::String}}},
        {"check_for_updates", K::Task, {}},
    };
    return table;
}

const CommandSpec* find_command(const std::string& name) {
    // Built on the first lookup from pointers into the static table; if two entries shared a name,
    // the later one would win.
    static const std::map<std::string, const CommandSpec*> index = [] {
        std::map<std::string, const CommandSpec*> m;
        for (const auto& c : command_table()) m[c.name] = &c;
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

void set_command_body(const std::string& name, CommandBody body) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.bodies[name] = std::move(body);
}

void set_record_check(const std::string& record, RecordCheck check) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.checks[record] = std::move(check);
}

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& inner) {
    return "invalid args `" + key + "` for command `" + command + "`: " + inner;
}

std::string missing_key_text(const std::string& command, const std::string& key) {
    return "command " + command + " missing required key " + key;
}

// Stops at the first key that fails and returns the full bridge text, or nothing when every key
// fits.
std::optional<std::string> check_args(const CommandSpec& spec, const Json& args) {
    for (const auto& a : spec.args) {
        // For the four optional kinds, an absent key and an explicit null are both treated as
        // absent. A null under a required key falls through to type_mismatch and gets that
        // function's text.
        bool optional = a.type == T::OptString || a.type == T::OptStringArray || a.type == T::OptStringMap ||
                        a.type == T::OptRecord;
        // When the arguments are not an object, optional keys are skipped and the first required
        // key fails. A command with no required keys therefore accepts any arguments: app_info
        // called with [] passes.
        if (!args.is_object()) {
            // raw bytes or a non-object: fails on the first required key
            if (optional) continue;
            return invalid_args_text(a.key, spec.name, std::string("expected a value for key `") + a.key + "`");
        }
        auto it = args.find(a.key);
        if (it == args.end() || (it->is_null() && optional)) {
            if (optional) continue;
            // ui_log called with {"level":"info"} fails here with "invalid args `message` for
            // command `ui_log`: command ui_log missing required key message".
            return invalid_args_text(a.key, spec.name, missing_key_text(spec.name, a.key));
        }
        // The registered record check runs only after the JSON type has passed, so a check never
        // sees a value of the wrong kind.
        if (auto bad = type_mismatch(*it, a.type)) return invalid_args_text(a.key, spec.name, *bad);
        if (a.record) {
            if (auto check = check_of(a.record)) {
                if (a.type == T::RecordArray) {
                    // For an array of records, each element is checked in turn, and the first
                    // element that fails gives the text.
                    for (const auto& e : *it)
                        if (auto bad = check(e)) return invalid_args_text(a.key, spec.name, *bad);
                } else if (auto bad = check(*it)) {
                    return invalid_args_text(a.key, spec.name, *bad);
                }
            }
        }
    }
    return std::nullopt;
}

bool dispatch_command(App& app, const std::string& name, Json args, Reply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    // A synchronous command runs on the caller's thread, and the reply is sent before dispatch
    // returns. The lambda can capture args by reference because it finishes before args goes out
    // of scope.
    if (spec->kind == K::Sync) {
        // a fault in a synchronous body must not take the event loop down with it
        reply(run_guarded(next_job_id(), [&] { return run_call(app, *spec, args); }));
        return true;
    }
    // Every kind other than Sync becomes one pool job. The job id is taken here so that it exists
    // before the job is queued.
    auto id = next_job_id();
    // The job owns copies of args and reply. spec points into the static table, so it outlives the
    // job, but app is captured by reference, so the App must outlive every job submitted.
    BlockingPool::instance().submit([&app, spec, id, args = std::move(args), reply = std::move(reply)] {
        reply(run_guarded(id, [&] { return run_call(app, *spec, args); }));
    });
    return true;
}

}  // namespace kelvo
