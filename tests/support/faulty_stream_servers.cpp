/*
 * Wraps an answering handler in another that alters its list of actions or replaces it with a
 * close. Each wrapper owns the handler it was given and runs once per query.
 */
#include "support/faulty_stream_servers.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dns/message.h"
#include "dns/name.h"

namespace ovelund::testing {

using Actions = std::vector<ResponderAction>;

ResponderHandler sendingEveryReplyTwice(ResponderHandler answer)
{
    return [answer = std::move(answer)](const ReceivedQuery& query) {
        Actions twice;
        for (ResponderAction& action : answer(query)) {
            twice.push_back(action);
            // The copy is pushed first because this move empties the action. Only sends are
            // doubled: delay, send becomes delay, send, send.
            if (action.kind == ResponderAction::Kind::send) twice.push_back(std::move(action));
        }
        return twice;
    };
}

ResponderHandler answeringOneQueryPerConnection(std::chrono::milliseconds delay, ResponderHandler answer)
{
    // The responder closes the connection after the first query's steps, so
    // no second query of it comes here.
    return [delay, answer = std::move(answer)](const ReceivedQuery& query) {
        // An answer of one send becomes delay, send, close; the close must stay last for the reply
        // to go out.
        Actions actions{ResponderAction::delay(delay)};
        for (ResponderAction& action : answer(query)) actions.push_back(std::move(action));
        actions.push_back(ResponderAction::close());
        return actions;
    };
}

ResponderHandler closingAtName(std::string_view name, ResponderHandler answer)
{
    // The name is encoded once, up front, so a bad one throws while the test is set up and not at
    // a query.
    auto encoded = dns::encodeName(dns::makeAbsolute(name));
    if (!encoded) throw std::runtime_error("closingAtName: " + encoded.error().text());
    return [culprit = std::move(*encoded), answer = std::move(answer)](const ReceivedQuery& query) {
        auto message = dns::parseMessage(query.message);
        // Messages that don't parse, or don't hold exactly one question, go to the wrapped handler
        // too.
        const bool asksForIt = message && message->questions.size() == 1 &&
                               dns::sameNameIgnoringCase(message->questions[0].name, culprit);
        return asksForIt ? Actions{ResponderAction::close()} : answer(query);
    };
}

}  // namespace ovelund::testing
