#include "support/bench_zone_responder.h"

#include <memory>
#include <stdexcept>

#include "dns/message.h"
#include "dns/name.h"
#include "dnscrypt_bench_server_zone.h"

namespace ovelund::testing {

ResponderHandler answeringAsTheBenchZone()
{
    auto zone = bench::BenchZone::make();
    if (!zone) throw std::runtime_error("the bench zone: " + zone.error().text());
    // Shared by the copies of the handler.
    auto shared = std::make_shared<const bench::BenchZone>(std::move(*zone));
    return [shared](const ReceivedQuery& query) {
        auto reply = shared->reply(query.message);
        if (!reply) return std::vector<ResponderAction>{};
        return std::vector<ResponderAction>{ResponderAction::send(std::move(*reply))};
    };
}

ResponderHandler answeringLateBelow(std::string_view zone, std::chrono::milliseconds delay, ResponderHandler answer)
{
    auto encoded = dns::encodeName(dns::makeAbsolute(zone));
    if (!encoded) throw std::runtime_error("answeringLateBelow: " + encoded.error().text());
    return [zone = std::move(*encoded), delay, answer = std::move(answer)](const ReceivedQuery& query) {
        auto actions = answer(query);
        auto message = dns::parseMessage(query.message);
        if (!message || message->questions.size() != 1) return actions;
        const std::span<const std::uint8_t> name = message->questions[0].name;
        // Each label's start in turn: the name itself, its parent, ...
        for (std::size_t at = 0; at < name.size() && name[at] != 0; at += std::size_t{1} + name[at]) {
            if (!dns::sameNameIgnoringCase(name.subspan(at), zone)) continue;
            actions.insert(actions.begin(), ResponderAction::delay(delay));
            break;
        }
        return actions;
    };
}

}  // namespace ovelund::testing
