// Language-server processes, owned by the application for the whole run.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "main/shutdown_hooks.hpp"

namespace kelvo {

struct LspServer;

struct LspState {
    std::mutex lock;
    std::atomic<uint64_t> next_id{0};
    std::map<uint64_t, std::shared_ptr<LspServer>> servers;
};


}  // namespace kelvo
