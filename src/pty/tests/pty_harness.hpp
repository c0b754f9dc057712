// Real terminals for the tests: the commands through the dispatcher, every event kept in order.
#pragma once
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/tests/event_log.hpp"
#include "pty/pty_commands.hpp"
#include "pty/pty_state.hpp"

namespace kelvo::testing {

using namespace std::chrono_literals;

inline std::string decode64(const std::string& text) {
    std::string out(text.size(), '\0');
    size_t n = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                          &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        ADD_FAILURE() << "not Base64: " << text;
    out.resize(n);
    return out;
}

// The decoded output of terminal `id` so far, and the payload of its exit when it came.
inline std::string output_of(const std::vector<Event>& ev, uint32_t id) {
    std::string out;
    for (const auto& e : ev)
        if (e.name == "pty:data" && e.payload["id"] == id) out += decode64(e.payload["data"].get<std::string>());
    return out;
}
inline const Json* exit_of(const std::vector<Event>& ev, uint32_t id) {
    for (const auto& e : ev)
        if (e.name == "pty:exit" && e.payload["id"] == id) return &e.payload;
    return nullptr;
}

// A throwaway HOME and SHELL for every test, so no test reads the user's own start-up files.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_pty_commands();
        home_ = std::filesystem::temp_directory_path() /
                ("kelvo-pty-home-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
        ::setenv("PS1", "$ ", 1);
        log_ = std::make_shared<EventLog>();
        app_ = std::make_unique<App>(log_, std::make_shared<HeadlessDialogs>());
    }
    void TearDown() override {
        app_.reset();  // kills what is left and waits for the I/O threads
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Numbers as the page's JSON text gives them: a non-negative integer reads as unsigned.
    Result<Json> call(const std::string& name, Json args) {
        for (auto& [k, v] : args.items())
            if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0) v = v.get<uint64_t>();
        std::optional<Result<Json>> answer;
        EXPECT_TRUE(dispatch_command(*app_, name, std::move(args), [&](Result<Json> r) { answer.emplace(std::move(r)); }));
        if (!answer) return err("no answer");
        return std::move(*answer);
    }
    uint32_t spawn(Json args) {
        if (!args.contains("cols")) args["cols"] = 80;
        if (!args.contains("rows")) args["rows"] = 24;
        if (!args.contains("cwd")) args["cwd"] = home_.string();
        auto r = call("pty_spawn", args);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? r->get<uint32_t>() : 0;
    }
    void write(uint32_t id, const std::string& data) {
        auto r = call("pty_write", {{"id", id}, {"data", data}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
    }
    // Waits until the terminal's output contains `text`.
    bool wait_output(uint32_t id, const std::string& text, std::chrono::milliseconds t = 10s) {
        return log_->wait_for([&](const std::vector<Event>& ev) { return output_of(ev, id).find(text) != std::string::npos; }, t);
    }
    // Waits for the exit event and gives its code (null when unknown).
    Json wait_exit(uint32_t id, std::chrono::milliseconds t = 10s) {
        Json code = "no exit";
        log_->wait_for([&](const std::vector<Event>& ev) { return exit_of(ev, id) != nullptr; }, t);
        auto ev = log_->events();
        if (auto e = exit_of(ev, id)) code = (*e)["code"];
        return code;
    }
    std::string output(uint32_t id) { return output_of(log_->events(), id); }

    // Has the shell of terminal `id` print `expr` and gives the printed value. The marker is
    // written as arithmetic so the echoed command line never matches it.
    std::string shell_value(uint32_t id, const std::string& expr) {
        int n = ++marker_;
        write(id, "echo \"V$((" + std::to_string(n) + "))=" + expr + "=\"\n");
        std::string tag = "V" + std::to_string(n) + "=";
        if (!wait_output(id, tag)) return "(no answer)";
        log_->wait_for([&](const std::vector<Event>& ev) {
            auto o = output_of(ev, id);
            return o.find("=", o.find(tag) + tag.size()) != std::string::npos;
        });
        auto o = output(id);
        auto b = o.find(tag) + tag.size();
        return o.substr(b, o.find('=', b) - b);
    }

    std::filesystem::path home_;
    std::shared_ptr<EventLog> log_;
    std::unique_ptr<App> app_;
    static inline int counter_ = 0;
    int marker_ = 0;
};

}  // namespace kelvo::testing
