#pragma once

#include <atomic>

namespace ovelund {

// A one-shot flag shared between threads: starts clear, once set it stays set.
class CancellationSignal {
public:
    void set() noexcept { set_.store(true, std::memory_order_release); }
    bool isSet() const noexcept { return set_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> set_{false};
};

}  // namespace ovelund
