// Cancellation marks of running chat requests.
#pragma once
#include <mutex>
#include <set>
#include <string>

namespace kelvo {

struct ChatState {
    std::mutex lock;
    std::set<std::string> cancelled;
};

}  // namespace kelvo
