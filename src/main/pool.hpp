// The blocking pool: each job runs on its own worker; workers are added on demand, so a long job
// (an agent run, a push) never holds up another call. Idle workers leave after a while.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

class BlockingPool {
public:
    static BlockingPool& instance();
    void submit(std::function<void()> job);

private:
    void worker();
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0;
};

// Runs one job in the blocking pool and waits for it. A job that panics or throws gives the
// runtime's text for the failed job: "task N panicked with message \"...\"" or "task N panicked".
Result<Json> run_blocking(std::function<Result<Json>()> job);

// Runs a job where it is and turns a fault into the same texts as run_blocking.
Result<Json> run_guarded(uint64_t job_id, const std::function<Result<Json>()>& job);
uint64_t next_job_id();

}  // namespace kelvo
