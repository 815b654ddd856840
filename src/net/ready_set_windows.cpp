// Nothing on Windows is a wait handle that stands for other sockets, as an
// epoll descriptor does: the set's sockets are watched in the loop itself,
// each marking itself ready, and the set's callback runs once in each round
// that marked any (through a timer due at once, which runs after the round's
// sockets).
#include "net/ready_set.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace ovelund::net {

struct ReadySet::State {
    struct Member {
        std::uint32_t tag;
        bool marked = false;
    };

    Loop& loop;
    std::unordered_map<SocketHandle, Member> members;
    std::vector<SocketHandle> marked;  // in the order they were found
    Loop::Callback onReady;
    Loop::TimerId callSoon;
    bool watched = false;

    explicit State(Loop& owner) : loop(owner) {}
    ~State() { stopWatching(); }

    void watchMember(SocketHandle socket)
    {
        loop.watch(socket, Ready::read, [this, socket](Ready) { mark(socket); });
    }

    void mark(SocketHandle socket)
    {
        Member& member = members.at(socket);
        if (!member.marked) {
            member.marked = true;
            marked.push_back(socket);
        }
        loop.atUnlessArmed(callSoon, loop.now(), [this] { callOnReady(); });
    }

    // Moved out while it runs, since it may watch the set anew.
    void callOnReady()
    {
        Loop::Callback callback = std::move(onReady);
        callback();
        if (!onReady) onReady = std::move(callback);
    }

    void stopWatching()
    {
        if (!watched) return;
        watched = false;
        for (const auto& [socket, member] : members) loop.unwatch(socket);
        loop.cancel(callSoon);
        for (auto& [socket, member] : members) member.marked = false;
        marked.clear();
    }
};

ReadySet::ReadySet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReadySet::ReadySet(ReadySet&&) noexcept = default;
ReadySet& ReadySet::operator=(ReadySet&&) noexcept = default;
ReadySet::~ReadySet() = default;

Result<ReadySet> ReadySet::make(Loop& loop) { return ReadySet(std::make_unique<State>(loop)); }

Status ReadySet::add(SocketHandle socket, std::uint32_t tag)
{
    state_->members.insert_or_assign(socket, State::Member{tag});
    if (state_->watched) state_->watchMember(socket);
    return {};
}

void ReadySet::remove(SocketHandle socket)
{
    const auto member = state_->members.find(socket);
    if (member == state_->members.end()) return;
    if (state_->watched) state_->loop.unwatch(socket);
    if (member->second.marked) std::erase(state_->marked, socket);
    state_->members.erase(member);
}

void ReadySet::watch(Loop::Callback onReady)
{
    state_->onReady = std::move(onReady);
    if (state_->watched) return;
    state_->watched = true;
    for (const auto& [socket, member] : state_->members) state_->watchMember(socket);
}

void ReadySet::unwatch() { state_->stopWatching(); }

Result<std::size_t> ReadySet::ready(std::span<std::uint32_t> tags)
{
    auto& marked = state_->marked;
    const std::size_t count = std::min(tags.size(), marked.size());
    for (std::size_t index = 0; index < count; ++index) {
        State::Member& member = state_->members.at(marked[index]);
        member.marked = false;
        tags[index] = member.tag;
    }
    marked.erase(marked.begin(), marked.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

}  // namespace ovelund::net
