// Linux's epoll: the cost of a wait does not grow with the sockets set.
#include "net/ready_set.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/system_error.h"
#include "base/unique_fd.h"
#include "net/socket_handle_posix.h"

namespace ovelund::net {
namespace {

// Tags asked for at once; more ready ones are given at the next call.
constexpr std::size_t mostAtOnce = 64;

}  // namespace

// The loop waits on the epoll descriptor as on a socket: it is readable
// while any of the set is.
struct ReadySet::State {
    Loop& loop;
    UniqueFd epoll;
    bool watched = false;

    ~State()
    {
        if (watched) loop.unwatch(socketHandle(epoll.get()));
    }
};

ReadySet::ReadySet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReadySet::ReadySet(ReadySet&&) noexcept = default;
ReadySet& ReadySet::operator=(ReadySet&&) noexcept = default;
ReadySet::~ReadySet() = default;

Result<ReadySet> ReadySet::make(Loop& loop)
{
    UniqueFd fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!fd) return fail("epoll_create1: " + systemReason(errno));
    return ReadySet(std::unique_ptr<State>(new State{loop, std::move(fd)}));
}

Status ReadySet::add(SocketHandle socket, std::uint32_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = tag;
    if (::epoll_ctl(state_->epoll.get(), EPOLL_CTL_ADD, descriptorOf(socket), &event) != 0) {
        return fail("epoll_ctl: " + systemReason(errno));
    }
    return {};
}

void ReadySet::remove(SocketHandle socket)
{
    static_cast<void>(::epoll_ctl(state_->epoll.get(), EPOLL_CTL_DEL, descriptorOf(socket), nullptr));
}

void ReadySet::watch(Loop::Callback onReady)
{
    state_->watched = true;
    state_->loop.watch(socketHandle(state_->epoll.get()), Ready::read,
                       [onReady = std::move(onReady)](Ready) mutable { onReady(); });
}

void ReadySet::unwatch()
{
    if (!state_->watched) return;
    state_->watched = false;
    state_->loop.unwatch(socketHandle(state_->epoll.get()));
}

Result<std::size_t> ReadySet::ready(std::span<std::uint32_t> tags)
{
    std::array<epoll_event, mostAtOnce> events;
    const int wanted = static_cast<int>(std::min(tags.size(), events.size()));
    for (;;) {
        const int got = ::epoll_wait(state_->epoll.get(), events.data(), wanted, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("epoll_wait: " + systemReason(errno));
        for (int index = 0; index < got; ++index) tags[static_cast<std::size_t>(index)] = events[static_cast<std::size_t>(index)].data.u32;
        return static_cast<std::size_t>(got);
    }
}

}  // namespace ovelund::net
