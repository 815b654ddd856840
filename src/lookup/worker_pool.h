#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovelund {

// Runs jobs on at most `maxThreads` threads, started only as jobs need them
// and reused afterwards. A thread that cannot be started is no error: the
// jobs wait for the threads there are, or run on the caller when there is none.
class WorkerPool {
public:
    using Job = std::function<void()>;

    explicit WorkerPool(std::size_t maxThreads);
    ~WorkerPool();  // finishes every submitted job, then joins the threads

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(Job job);

    std::size_t threadCount() const;

private:
    void work();

    const std::size_t maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable jobReady_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idleThreads_ = 0;
    bool stopping_ = false;
};

}  // namespace ovelund
