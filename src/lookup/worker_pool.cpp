#include "lookup/worker_pool.h"

#include <system_error>

namespace ovelund {

WorkerPool::WorkerPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(Job job)
{
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idleThreads_ && threads_.size() < maxThreads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Out of threads (a process or system limit): carry on with
            // those running; with none, the caller does the work.
            if (threads_.empty()) {
                Job own = std::move(jobs_.back());
                jobs_.pop_back();
                lock.unlock();
                own();
                return;
            }
        }
    }
    lock.unlock();
    jobReady_.notify_one();
}

std::size_t WorkerPool::threadCount() const
{
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleThreads_;
        jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idleThreads_;
        if (jobs_.empty()) return;  // stopping, and nothing left to do
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace ovelund
