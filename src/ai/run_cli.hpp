// Runs one agent tool to the end: optional text on its standard input, both outputs collected,
// stopped when it runs past the time limit.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "main/result.hpp"
#include "platform/process.hpp"

namespace kelvo::ai {

inline constexpr std::chrono::milliseconds kCliLimit{240'000};
inline constexpr const char* kTooLongText = "The provider took too long and was stopped.";

// The standard output (untrimmed) of a run that exits with 0. Errors: "cannot start {program}:
// {system text}", the time-limit text, or for a non-zero exit the trimmed standard error (else
// the trimmed standard output), at most 2000 characters.
Result<std::string> run_cli(const platform::ProcessSpec& command, const std::optional<std::string>& input,
                            std::chrono::milliseconds limit = kCliLimit);

}  // namespace kelvo::ai
