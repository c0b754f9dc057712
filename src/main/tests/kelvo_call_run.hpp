// Runs the real kelvo-call binary for a test: an argument vector, exactly the environment given,
// and its answers split into lines (a rejection is on standard error, without its line feed).
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kelvo::testing {

struct CallRun {
    int code;
    std::vector<std::string> lines;
    std::string err;
};

inline CallRun run_kelvo_call(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env = std::move(env);
    auto out = platform::run_capture(spec);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return {-1, {}, ""};
    CallRun r{out->code, {}, out->err};
    if (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
    std::istringstream in(out->out);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

}  // namespace kelvo::testing
