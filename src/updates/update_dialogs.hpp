// Update dialogs never block their caller: each is shown without an owner window (the main
// window stays usable) from a thread of its own, which waits for the answer and then runs the
// answer handler there.
#pragma once
#include <functional>
#include <string>

#include "main/app.hpp"

namespace kelvo::updates {

// A message with the single OK button.
void post_message(App& app, const std::string& title, const std::string& text, MessageKind kind);

// Two buttons; `answer` gets true for the accept label. A dialog that cannot be shown answers false.
void post_question(App& app, const std::string& title, const std::string& text, const std::string& accept,
                   const std::string& cancel, std::function<void(bool)> answer);

}  // namespace kelvo::updates
