#include "session/dnscrypt/dnscrypt_tcp_exchange.h"

#include <array>
#include <string>
#include <utility>

#include "base/secure_random.h"
#include "dns/query.h"
#include "net/deadline.h"

namespace ovelund::session {
namespace {

// Blocks of 64 bytes of padding besides what the query needs, fewer than
// this at random: the length of a query on a stream tells less of it.
constexpr std::uint8_t extraPaddingBlocks = 4;

}  // namespace

DnscryptTcpExchange::DnscryptTcpExchange(net::Loop& loop, const net::Endpoint& server,
                                         std::shared_ptr<const DnscryptBox> box, PendingQuery query, Ended ended)
    : loop_(loop), server_(server), box_(std::move(box)), query_(std::move(query)), ended_(std::move(ended))
{
    deadlineTimer_ = loop_.at(query_.deadline, [this] {
        deadlineTimer_ = {};
        finish(ovelund::fail(context(connected_ ? "read" : "connect") + ": " + std::string(net::timedOutReason)));
    });
    if (auto started = begin(); !started) {
        // Reported from the loop, by a timer that goes with the exchange.
        loop_.cancel(deadlineTimer_);
        deadlineTimer_ = loop_.at(loop_.now(), [this, error = started.error()]() mutable {
            deadlineTimer_ = {};
            finish(std::unexpected(std::move(error)));
        });
    }
}

DnscryptTcpExchange::~DnscryptTcpExchange()
{
    if (socket_) loop_.unwatch(socket_->descriptor());
    loop_.cancel(deadlineTimer_);
}

Status DnscryptTcpExchange::begin()
{
    auto identifier = dns::randomIdentifier();
    if (!identifier) return std::unexpected(identifier.error());
    identifier_ = *identifier;
    std::array<std::uint8_t, 1> extra{};
    if (auto filled = fillSecureRandom(nonce_); !filled) return filled;
    if (auto filled = fillSecureRandom(extra); !filled) return filled;
    const dns::Bytes message = dns::buildQuery(query_.asked, identifier_);
    const dns::Bytes sealed =
        box_->seal(message, nonce_, dnscryptPaddedSize(message.size(), 0, extra[0] % extraPaddingBlocks));
    appendFrame(frame_, sealed);

    auto socket = net::Socket::startConnect(server_, net::SocketType::stream);
    if (!socket) return ovelund::fail(context("connect"), socket.error());
    socket_ = std::move(*socket);
    loop_.watch(socket_->descriptor(), net::Ready::write, [this](net::Ready) { onReady(); });
    return {};
}

void DnscryptTcpExchange::onReady()
{
    if (!connected_) {
        if (auto made = socket_->finishConnect(); !made) return finish(ovelund::fail(context("connect"), made.error()));
        connected_ = true;
    }
    if (written_ < frame_.size()) {
        if (auto wrote = writeQuery(); !wrote) return finish(std::unexpected(wrote.error()));
        if (written_ < frame_.size()) return;
        loop_.change(socket_->descriptor(), net::Ready::read);
        return;
    }
    readReply();
}

Status DnscryptTcpExchange::writeQuery()
{
    auto wrote = socket_->tryWrite(std::span<const std::uint8_t>(frame_).subspan(written_));
    if (!wrote) return ovelund::fail(context("write"), wrote.error());
    written_ += *wrote;
    return {};
}

void DnscryptTcpExchange::readReply()
{
    auto got = socket_->tryRead(reader_.room(4096));
    if (!got) {
        return finish(ovelund::fail(context("read"), got.error()));
    }
    if (!*got) return;
    if (**got == 0) {
        return finish(ovelund::fail(context("read") + ": connection closed before the reply"));
    }
    reader_.filled(**got);
    const auto frame = reader_.next();
    if (!frame) return;
    auto opened = box_->open(*frame, nonce_);
    if (!opened) {
        return finish(ovelund::fail(context("read") + (opened.error() == DnscryptOpenFailure::badPadding
                                                    ? ": reply without padding"
                                                    : ": reply does not decrypt")));
    }
    auto message = dns::parseMessage(*opened);
    if (!message) {
        return finish(ovelund::fail(context("read") + ": invalid reply", message.error()));
    }
    if (!message->header.isResponse() || message->header.identifier != identifier_ ||
        !dns::sameQuestion(*message, query_.asked)) {
        return finish(ovelund::fail(context("read") + ": reply is not an answer to the query"));
    }
    return finish(std::move(*message));
}

void DnscryptTcpExchange::finish(Result<dns::Message> outcome)
{
    if (!ended_) return;
    if (socket_) loop_.unwatch(socket_->descriptor());
    loop_.cancel(deadlineTimer_);
    Ended ended = std::move(ended_);
    ended_ = nullptr;
    Done done = std::move(query_.done);
    // The exchange may be gone once `ended` ran.
    ended();
    done(std::move(outcome));
}

std::string DnscryptTcpExchange::context(std::string_view operation) const
{
    return std::string(operation) + " tcp " + net::endpointText(server_);
}

}  // namespace ovelund::session
