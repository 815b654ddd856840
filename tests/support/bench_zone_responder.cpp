#include "support/bench_zone_responder.h"

#include <memory>
#include <stdexcept>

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

}  // namespace ovelund::testing
