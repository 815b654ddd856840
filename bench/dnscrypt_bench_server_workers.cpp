#include "dnscrypt_bench_server_workers.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/system_error.h"
#include "dns/name.h"
#include "support/dnsdist_server.h"

namespace ovelund::bench {
namespace {

using testing::DnscryptTestResolver;

constexpr std::string_view loopback = "127.0.0.1";
// Datagrams read and answered per system call.
constexpr std::size_t batchSize = 64;
// Larger than any query a client sends over UDP; longer ones are dropped.
constexpr std::size_t datagramCapacity = 4096;
// What a sealed reply adds to the padded message: the resolver's magic, the
// nonce, the MAC.
constexpr std::size_t sealedOverhead = 8 + crypto_box_NONCEBYTES + crypto_box_MACBYTES;
constexpr std::size_t paddingBlock = 64;
// Clients a thread keeps the shared key of; a thread that meets more starts
// over, which costs each of them one computation more.
constexpr std::size_t sharedKeysKept = 4096;

// The DNSCrypt side of a thread: sealed queries answered from the zone, the
// certificate's question in plain DNS, every other datagram dropped. Keeps
// the key each client shares with the resolver, which costs an X25519
// computation, far more than the box.
class DnscryptAnswers {
public:
    DnscryptAnswers(const BenchZone& zone, const DnscryptTestResolver& resolver, const dns::Bytes& providerName)
        : zone_(zone), resolver_(resolver), providerName_(providerName)
    {
    }

    std::optional<dns::Bytes> answer(std::span<const std::uint8_t> datagram)
    {
        const DnscryptTestResolver::Bytes bytes(datagram.begin(), datagram.end());
        if (!DnscryptTestResolver::isSealed(bytes)) return certificateReply(datagram);
        const auto clientKey = DnscryptTestResolver::clientKeyOf(bytes);
        if (!clientKey) return std::nullopt;
        const auto* shared = sharedKey(*clientKey);
        if (!shared) return std::nullopt;
        const auto opened = DnscryptTestResolver::open(bytes, *shared);
        if (!opened) return std::nullopt;
        // A reply sealed in no more bytes than its query, as the protocol
        // asks over UDP: the padding keeps to blocks of 64.
        const std::size_t room = datagram.size() > sealedOverhead
                                     ? (datagram.size() - sealedOverhead) / paddingBlock * paddingBlock
                                     : 0;
        auto reply = zone_.reply(opened->message, room > 0 ? room - 1 : 0);
        if (!reply) return std::nullopt;
        return DnscryptTestResolver::seal(std::move(*reply), *opened, *shared);
    }

private:
    struct KeyHash {
        std::size_t operator()(const DnscryptTestResolver::Key& key) const
        {
            std::size_t hash = 0;  // the keys are random already
            std::memcpy(&hash, key.data(), sizeof hash);
            return hash;
        }
    };

    std::optional<dns::Bytes> certificateReply(std::span<const std::uint8_t> datagram) const
    {
        auto message = dns::parseMessage(datagram);
        if (!message || message->header.isResponse() || message->questions.size() != 1) return std::nullopt;
        const dns::Question& question = message->questions.front();
        if (question.type != dns::RecordType::TXT || !dns::sameNameIgnoringCase(question.name, providerName_))
            return std::nullopt;
        return resolver_.certificateReply(questionAlone(datagram, question));
    }

    // Nothing for a key that shares none (a point of small order).
    const DnscryptTestResolver::SharedKey* sharedKey(const DnscryptTestResolver::Key& clientKey)
    {
        if (const auto found = keys_.find(clientKey); found != keys_.end()) return &found->second;
        auto shared = resolver_.sharedKey(clientKey);
        if (!shared) return nullptr;
        if (keys_.size() >= sharedKeysKept) keys_.clear();
        return &keys_.emplace(clientKey, *shared).first->second;
    }

    const BenchZone& zone_;
    const DnscryptTestResolver& resolver_;
    const dns::Bytes& providerName_;  // wire form
    std::unordered_map<DnscryptTestResolver::Key, DnscryptTestResolver::SharedKey, KeyHash> keys_;
};

// The datagrams of one thread: read a batch at a time, each answered by the
// handler or not at all, the replies sent a batch at a time.
class Batches {
public:
    Batches() : buffers_(batchSize * datagramCapacity) {}

    template <class Handler>
    Status serve(int fd, Handler&& handler)
    {
        for (std::size_t i = 0; i < batchSize; ++i) {
            inVectors_[i] = {buffers_.data() + i * datagramCapacity, datagramCapacity};
            received_[i].msg_hdr = {};
            received_[i].msg_hdr.msg_name = &sources_[i];
            received_[i].msg_hdr.msg_namelen = sizeof sources_[i];
            received_[i].msg_hdr.msg_iov = &inVectors_[i];
            received_[i].msg_hdr.msg_iovlen = 1;
        }
        const int count = ::recvmmsg(fd, received_.data(), batchSize, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
            return std::unexpected(systemError("recvmmsg", loopback, errno));
        }
        unsigned replies = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            if ((received_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
            auto reply = handler(std::span<const std::uint8_t>(buffers_.data() + i * datagramCapacity,
                                                               received_[i].msg_len));
            if (!reply) continue;
            replies_[replies] = std::move(*reply);
            outVectors_[replies] = {replies_[replies].data(), replies_[replies].size()};
            sent_[replies].msg_hdr = {};
            sent_[replies].msg_hdr.msg_name = &sources_[i];
            sent_[replies].msg_hdr.msg_namelen = received_[i].msg_hdr.msg_namelen;
            sent_[replies].msg_hdr.msg_iov = &outVectors_[replies];
            sent_[replies].msg_hdr.msg_iovlen = 1;
            ++replies;
        }
        for (unsigned done = 0; done < replies;) {
            const int sent = ::sendmmsg(fd, sent_.data() + done, replies - done, 0);
            if (sent > 0) done += static_cast<unsigned>(sent);
            // A reply the system refuses (its client gone) is dropped.
            else if (errno != EINTR) ++done;
        }
        return {};
    }

private:
    std::vector<std::uint8_t> buffers_;
    std::array<iovec, batchSize> inVectors_{};
    std::array<sockaddr_storage, batchSize> sources_{};
    std::array<mmsghdr, batchSize> received_{};
    std::array<dns::Bytes, batchSize> replies_{};
    std::array<iovec, batchSize> outVectors_{};
    std::array<mmsghdr, batchSize> sent_{};
};

}  // namespace

Result<std::unique_ptr<BenchWorkers>> BenchWorkers::start(int threads, int bufferBytes, const BenchZone& zone,
                                                          const DnscryptTestResolver& resolver)
{
    std::unique_ptr<BenchWorkers> workers(new BenchWorkers());
    workers->zone_ = &zone;
    workers->resolver_ = &resolver;
    auto providerName = dns::encodeName(dns::makeAbsolute(testing::dnscryptProviderName));
    if (!providerName) return fail("the DNSCrypt provider name", providerName.error());
    workers->providerName_ = std::move(*providerName);
    auto pool = SharedPortThreads::start(threads, bufferBytes, [raw = workers.get()](std::array<int, 2> sockets, int wake) {
        return raw->serveUntilWoken(sockets[0], sockets[1], wake);
    });
    if (!pool) return std::unexpected(pool.error());
    workers->threads_ = std::move(*pool);
    return workers;
}

Status BenchWorkers::serveUntilWoken(int plain, int dnscrypt, int wake)
{
    Batches batches;
    DnscryptAnswers sealed(*zone_, *resolver_, providerName_);
    std::array<pollfd, 3> watched{{{plain, POLLIN, 0}, {dnscrypt, POLLIN, 0}, {wake, POLLIN, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("poll", loopback, errno));
        }
        if (watched[2].revents != 0) return {};
        if (watched[0].revents != 0) {
            auto served = batches.serve(plain, [this](std::span<const std::uint8_t> query) { return zone_->reply(query); });
            if (!served) return served;
        }
        if (watched[1].revents != 0) {
            auto served = batches.serve(dnscrypt, [&sealed](std::span<const std::uint8_t> datagram) {
                return sealed.answer(datagram);
            });
            if (!served) return served;
        }
    }
}

}  // namespace ovelund::bench
