// Linux's epoll: the cost of a wait does not grow with the descriptors set.
#include "net/ready_set.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/system_error.h"

namespace ovelund::net {
namespace {

// Tags asked for at once; more ready ones are given at the next call.
constexpr std::size_t mostAtOnce = 64;

}  // namespace

Result<ReadySet> ReadySet::make()
{
    UniqueFd fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!fd) return fail("epoll_create1: " + systemReason(errno));
    return ReadySet(std::move(fd));
}

Status ReadySet::add(int fd, std::uint32_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = tag;
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return fail("epoll_ctl: " + systemReason(errno));
    return {};
}

void ReadySet::remove(int fd) { static_cast<void>(::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr)); }

Result<std::size_t> ReadySet::ready(std::span<std::uint32_t> tags)
{
    std::array<epoll_event, mostAtOnce> events;
    const int wanted = static_cast<int>(std::min(tags.size(), events.size()));
    for (;;) {
        const int got = ::epoll_wait(fd_.get(), events.data(), wanted, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("epoll_wait: " + systemReason(errno));
        for (int index = 0; index < got; ++index) tags[static_cast<std::size_t>(index)] = events[static_cast<std::size_t>(index)].data.u32;
        return static_cast<std::size_t>(got);
    }
}

}  // namespace ovelund::net
