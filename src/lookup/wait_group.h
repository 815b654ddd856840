#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ovelund {

// Counts started tasks that have not finished; wait() returns once none is left.
// Its lock also makes every finished task's writes visible to the waiter.
class WaitGroup {
public:
    void add()
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }

    void done()
    {
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) allDone_.notify_all();
    }

    void wait()
    {
        std::unique_lock lock(mutex_);
        allDone_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::size_t pending_ = 0;
};

}  // namespace ovelund
