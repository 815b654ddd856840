#pragma once

#include <memory>

#include "base/cancellation_signal.h"
#include "base/error.h"

namespace ovelund {

// Takes in the interrupt, termination, quit and hang-up signals for one run.
// Armed: the first one sets the cancellation signal. Cancelled: later ones
// are taken in and ignored. Released: they have their default effect again.
class InterruptHandling {
public:
    virtual ~InterruptHandling() = default;

    // Sets the cancellation signal and gives the signals back their default
    // effect; no signal taken in before stays pending.
    virtual void release() = 0;
};

Result<std::unique_ptr<InterruptHandling>> armInterruptHandling(CancellationSignal& cancellation);

}  // namespace ovelund
