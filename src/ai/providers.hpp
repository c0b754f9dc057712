// The provider list and one-shot completions through the agent tools or the chat service.
#pragma once
#include <optional>
#include <string>

#include "main/json.hpp"
#include "main/result.hpp"
#include "main/settings.hpp"

namespace kelvo::ai {

// One agent tool's entry: available when the tool search path has it.
Json cli_provider(const std::string& id, const std::string& name, const std::string& program);

// The five providers, in their fixed order.
Json provider_list(const Settings& settings);

// One prompt to one provider; the reply trimmed.
Result<std::string> complete(const Settings& settings, const std::string& provider, const std::string& prompt,
                             const std::string& cwd, const std::optional<std::string>& model);

}  // namespace kelvo::ai
