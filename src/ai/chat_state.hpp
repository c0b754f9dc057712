// Cancellation marks of running chat requests.
#pragma once
#include <mutex>
#include <set>
#include <string>

namespace kelvo {

struct ChatState {
    std::mutex lock;
    // Ids whose stop was asked for; an id leaves when its chat ends.
    std::set<std::string> cancelled;
};

}  // namespace kelvo
