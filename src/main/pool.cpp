/*
 * Runs jobs on detached worker threads of one process-wide pool and lets a caller wait for one
 * job's result. submit queues a job under the lock and either wakes an idle worker or starts a new
 * thread; workers take jobs from the front of the queue, run each outside the lock under guarded,
 * and leave after ten seconds with nothing to do. run_blocking numbers a job, runs it through
 * run_guarded on a worker and blocks on a future until the value or the fault text arrives.
 */
#include "main/pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "main/panic.hpp"

namespace kelvo {

BlockingPool& BlockingPool::instance() {
    static BlockingPool* pool = new BlockingPool();  // never destroyed: workers may outlive main
    return *pool;
}

void BlockingPool::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> g(lock_);
    jobs_.push_back(std::move(job));
    // every queued job needs a waiting worker; start one more when there are not enough
    if (idle_ >= static_cast<int>(jobs_.size())) {
        ready_.notify_one();
        return;
    }
    // The lock is released before the thread is created, so the new worker can take it at once.
    g.unlock();
    std::thread([this] { worker(); }).detach();
}

void BlockingPool::worker() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_;
            // The predicate makes a spurious wake-up wait again; false comes back only after ten
            // seconds with the queue still empty. idle_ is lowered on both paths, so it counts
            // just the workers now waiting.
            bool woke = ready_.wait_for(g, std::chrono::seconds(10), [this] { return !jobs_.empty(); });
            --idle_;
            if (!woke) return;
        }
        if (jobs_.empty()) continue;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs without the lock so submits and other workers go on; guarded keeps a throw
        // from ending the worker's loop.
        g.unlock();
        guarded([&] { job(); });
        g.lock();
    }
}

// Ids start at 1; the atomic counter gives distinct ids to concurrent callers.
uint64_t next_job_id() {
    static std::atomic<uint64_t> ids{0};
    return ++ids;
}

// A Panic was already reported where it was raised, so only the text is built here; other
// exceptions are reported first. The message is dumped as a JSON string, so it is quoted and
// escaped: what() "bad" in task 7 gives task 7 panicked with message "bad".
Result<Json> run_guarded(uint64_t id, const std::function<Result<Json>()>& job) {
    try {
        return job();
    } catch (const Panic& p) {
        if (!p.has_message) return err("task " + std::to_string(id) + " panicked");
        return err("task " + std::to_string(id) + " panicked with message " + Json(std::string(p.what())).dump());
    } catch (const std::exception& e) {
        report_panic(e.what(), __FILE__, __LINE__);
        return err("task " + std::to_string(id) + " panicked with message " + Json(std::string(e.what())).dump());
    } catch (...) {
        report_panic("panic", __FILE__, __LINE__);
        return err("task " + std::to_string(id) + " panicked");
    }
}

Result<Json> run_blocking(std::function<Result<Json>()> job) {
    auto id = next_job_id();
    // The promise is held by a shared pointer because std::function needs a copyable callable and
    // std::promise can only be moved; future.get() blocks the caller until set_value.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    BlockingPool::instance().submit([id, promise, job = std::move(job)] { promise->set_value(run_guarded(id, job)); });
    return future.get();
}

}  // namespace kelvo
