// The one handler of every call from the page: 49 command names, argument decoding by key in
// table order with the bridge's texts, and the three ways a command runs.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "main/args.hpp"
#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

enum class CommandKind {
    Sync,      // run on the delivering thread before dispatch returns
    Task,      // body runs in its own task
    Blocking,  // body runs as one job in the blocking pool
};

using CommandBody = std::function<Result<Json>(App&, const Args&)>;
using Reply = std::function<void(Result<Json>)>;
// Checks a named record; gives the inner error text when it does not fit.
using RecordCheck = std::function<std::optional<std::string>(const Json&)>;

struct CommandSpec {
    const char* name;
    CommandKind kind;
    std::vector<ArgSpec> args;
};

// The table of all commands, in a fixed order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);

// Each subsystem installs its bodies and record checks once, before the first call.
void set_command_body(const std::string& name, CommandBody body);
void set_record_check(const std::string& record, RecordCheck check);
// Installs the bodies of every subsystem built into this program.
void install_all_commands();

// The bridge's texts.
std::string not_found_text(const std::string& name);
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& inner);
std::string missing_key_text(const std::string& command, const std::string& key);

// Decodes the arguments in table order; gives the rejection text at the first failure.
std::optional<std::string> check_args(const CommandSpec& spec, const Json& args);

// False for an unknown name (the caller then rejects with not_found_text). For a known name the
// reply has been sent (sync) or will be sent exactly once from a worker (tasks).
bool dispatch_command(App& app, const std::string& name, Json args, Reply reply);

}  // namespace kelvo
