#pragma once

#include <cstdint>
#include <functional>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "net/loop.h"
#include "session/pending_queries.h"
#include "session/udp/udp_pacing.h"

namespace ovelund::session {

// The copies of one UDP query without a reply: the first goes at once, the
// second after the pacing's first interval, each later one after twice the
// interval before, at most UdpPacing::maxInterval, until the deadline; while
// the server has answered no query yet, UdpPacing::maxCopies in all. Each
// interval is stretched by up to a quarter, by an amount drawn from the
// query's `spread` (its random identifier will do), so that copies of
// queries that went together, and were dropped together, do not arrive
// together again. The pacing is told of every copy sent again and of the
// reply.
class UdpCopies {
public:
    UdpCopies(const UdpPacing& pacing, Clock::time_point now, std::uint32_t spread)
        : firstSent_(now), interval_(pacing.firstInterval()), spread_(spread)
    {
    }

    // When the second copy is due, the deadline at the latest.
    Clock::time_point firstDue(Clock::time_point deadline) const;
    // Another copy goes now: when the one after it is due.
    Clock::time_point sendAgain(UdpPacing& pacing, Clock::time_point now, Clock::time_point deadline);
    void answered(UdpPacing& pacing, Clock::time_point now) const;

private:
    // The current interval, stretched for the copy after `sent_`.
    Clock::duration stretched() const;

    Clock::time_point firstSent_;
    unsigned sent_ = 1;
    Clock::duration interval_;
    std::uint32_t spread_;
};

// The next instant something is due for each of a session's exchanges (a
// copy or the deadline), all on one timer of the loop: cheaper than a timer
// each. An entry stays when its exchange ends: the session skips those whose
// key names no exchange of its own any more, and has them dropped
// (dropEnded) before they outnumber the others, which at a high rate of
// short exchanges would pile up for an interval each.
template <typename Key>
class UdpWakes {
public:
    using Due = std::move_only_function<void(const Key&, Clock::time_point now)>;

    UdpWakes(net::Loop& loop, Due due) : loop_(loop), due_(std::move(due)) {}
    ~UdpWakes() { loop_.cancel(timer_); }
    UdpWakes(const UdpWakes&) = delete;
    UdpWakes& operator=(const UdpWakes&) = delete;

    void at(Clock::time_point when, Key key)
    {
        const bool earliest = entries_.empty() || when < entries_.front().at;
        entries_.push_back(Entry{when, std::move(key)});
        std::ranges::push_heap(entries_, std::greater<>{});
        if (earliest) arm();
    }

    std::size_t size() const { return entries_.size(); }

    // Drops the entries whose key `ended` names no exchange any more.
    template <typename Ended>
    void dropEnded(Ended ended)
    {
        std::erase_if(entries_, [&ended](const Entry& entry) { return ended(entry.key); });
        std::ranges::make_heap(entries_, std::greater<>{});
    }

private:
    struct Entry {
        Clock::time_point at;
        Key key;
        bool operator>(const Entry& other) const { return at > other.at; }
    };

    void arm()
    {
        loop_.cancel(timer_);
        timer_ = loop_.at(entries_.front().at, [this] {
            timer_ = {};
            wakeUp();
        });
    }

    void wakeUp()
    {
        const Clock::time_point now = loop_.now();
        while (!entries_.empty() && entries_.front().at <= now) {
            std::ranges::pop_heap(entries_, std::greater<>{});
            const Entry due = std::move(entries_.back());
            entries_.pop_back();
            // May add entries, and arm the timer for one of them.
            due_(due.key, now);
        }
        if (!entries_.empty() && !timer_) arm();
    }

    net::Loop& loop_;
    Due due_;
    // A heap, the earliest at the front.
    std::vector<Entry> entries_;
    net::Loop::TimerId timer_;
};

}  // namespace ovelund::session
