// Connecting to the endpoints in turn, the TLS handshake, and the bytes on
// the socket or the TLS stream as the loop says they can move.
#include "session/stream/stream_link.h"

#include <utility>

#include "net/deadline.h"

namespace ovelund::session {
namespace {

// Read at once from a plain TCP socket: replies to many queries.
constexpr std::size_t socketReadSize = 64 * 1024;
// Room for one TLS record's plaintext.
constexpr std::size_t recordReadSize = 16 * 1024;

Error timedOut(std::string context) { return Error(std::move(context) + ": " + std::string(net::timedOutReason)); }

}  // namespace

StreamLink::StreamLink(net::Loop& loop, const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints,
                       const tls::TrustedRoots* roots, Listener& listener)
    : loop_(loop), server_(server), endpoints_(endpoints), roots_(roots), listener_(listener)
{
    // The lambda keeps its own share of the flag, so it can find the link closed or destroyed
    // before the loop came round without touching `this`.
    loop_.defer([this, alive = alive_] {
        if (*alive) connectNext();
    });
}

StreamLink::~StreamLink()
{
    *alive_ = false;
    // After close() there is no socket here and nothing is left to undo. The TLS close goes out
    // only from an open link, as before that the handshake is not finished.
    if (socket_) {
        loop_.unwatch(socket_->descriptor());
        if (tls_ && phase_ == Phase::open) tls_->close();
    }
}

std::string StreamLink::context(std::string_view operation) const { return std::string(operation) + " " + peer_; }

std::string StreamLink::attempted() const
{
    // Once every endpoint has failed, the index is one past the last, and the text falls back on
    // the server itself.
    return endpoint_ < endpoints_.size() ? net::endpointText(endpoints_[endpoint_]) : dns::serverText(server_);
}

Error StreamLink::notOpened() const
{
    // The handshake is asked about first: a failure kept from an earlier endpoint no longer
    // matters once a later one took the connection.
    if (phase_ == Phase::handshaking) return timedOut(context("handshake"));
    if (firstFailure_) return *firstFailure_;
    return timedOut("connect tcp " + attempted());
}

void StreamLink::connectNext()
{
    // Goes on from the endpoint the last call reached. Of three, if the first fails at once and
    // the second starts, this returns with the index at 1; should the second fail later,
    // finishConnecting() moves it to 2 and calls again.
    for (; endpoint_ < endpoints_.size(); ++endpoint_) {
        auto socket = net::Socket::startConnect(endpoints_[endpoint_], net::SocketType::stream);
        if (socket) {
            socket_ = std::move(*socket);
            loop_.watch(socket_->descriptor(), net::Ready::write, [this](net::Ready ready) { onReady(ready); });
            interest_ = net::Ready::write;
            return;
        }
        if (!firstFailure_) {
            firstFailure_ = wrap("connect tcp " + net::endpointText(endpoints_[endpoint_]), socket.error());
        }
    }
    // No failure is on record here only when the list of endpoints was empty.
    if (!firstFailure_) firstFailure_ = Error("connect tcp " + dns::serverText(server_) + ": no address");
    listener_.failed(*firstFailure_);
}

void StreamLink::finishConnecting()
{
    // Readiness to write says only that the attempt is over; this says how it went.
    Status made = socket_->finishConnect();
    if (made) made = socket_->sendWithoutDelay();
    if (!made) {
        if (!firstFailure_) {
            firstFailure_ = wrap("connect tcp " + net::endpointText(socket_->peer()), made.error());
        }
        // The watch goes before the socket, while its descriptor can still be named.
        loop_.unwatch(socket_->descriptor());
        socket_.reset();
        ++endpoint_;
        return connectNext();
    }

    const bool overTls = roots_ != nullptr;
    peer_ = (overTls ? "tls " : "tcp ") + net::endpointText(socket_->peer());
    listener_.connectionMade();
    if (!overTls) return open();

    auto stream = tls::TlsStream::start(*socket_, server_, *roots_);
    // From here on a failure is final: the remaining endpoints are tried only when the TCP
    // connection itself fails.
    if (!stream) return listener_.failed(wrap(context("handshake"), stream.error()));
    tls_ = std::move(*stream);
    phase_ = Phase::handshaking;
    continueHandshake();
}

void StreamLink::continueHandshake()
{
    // Runs once per readiness event until the handshake wants nothing more; a step that must wait
    // says for what.
    auto step = tls_->handshake();
    if (!step) return listener_.failed(wrap(context("handshake"), step.error()));
    if (*step) return watchFor(**step);
    open();
}

void StreamLink::open()
{
    // Set before the listener is told, since flush() writes nothing in any other phase.
    phase_ = Phase::open;
    listener_.opened();
    flush();
    // A failed write may have closed the link. Otherwise the socket is still watched for what
    // connecting or the handshake needed, and flush() leaves that alone when nothing is queued.
    if (phase_ == Phase::open) updateInterest();
}

void StreamLink::onReady(net::Ready ready)
{
    switch (phase_) {
    case Phase::connecting:
        return finishConnecting();
    case Phase::handshaking:
        return continueHandshake();
    case Phase::open:
        // Over TLS a write may wait for the socket to be readable, so one event can serve both
        // directions. The phase is checked again afterwards because a failed write may close the
        // link.
        if (writeWaitsFor_ && has(ready, *writeWaitsFor_)) flush();
        if (phase_ == Phase::open && has(ready, readWaitsFor_)) {
            listener_.readable();
            // The reads may have come to wait for something else.
            if (phase_ == Phase::open) updateInterest();
        }
        return;
    case Phase::closed:
        return;
    }
}

void StreamLink::queue(std::span<const std::uint8_t> bytes)
{
    unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
}

void StreamLink::flushSoon()
{
    // None while the socket has no room: it says when it has.
    if (flushScheduled_ || writeWaitsFor_) return;
    // Further calls before the loop comes round add nothing, so their bytes share one write. If
    // the link is not open by then, flush() does nothing and open() writes them.
    flushScheduled_ = true;
    loop_.defer([this, alive = alive_] {
        if (!*alive) return;
        flushScheduled_ = false;
        flush();
    });
}

void StreamLink::flush()
{
    if (phase_ != Phase::open || sentUpTo_ == unsent_.size()) return;
    const std::span<const std::uint8_t> rest = std::span<const std::uint8_t>(unsent_).subspan(sentUpTo_);
    std::size_t written = 0;
    writeWaitsFor_.reset();
    if (tls_) {
        auto progress = tls_->write(rest);
        if (!progress) return listener_.failed(wrap(context("write"), progress.error()));
        written = progress->bytes;
        writeWaitsFor_ = progress->waitFor;
    } else {
        auto sent = socket_->tryWrite(rest);
        if (!sent) return listener_.failed(wrap(context("write"), sent.error()));
        written = *sent;
        if (written < rest.size()) writeWaitsFor_ = net::Ready::write;
    }
    sentUpTo_ += written;
    // Written bytes are dropped only once they make up half the buffer, so that small writes don't
    // each move the rest. With 1000 bytes queued, a write of 400 only advances the mark; another
    // 200 brings it to 600, and the last 400 move to the front.
    if (sentUpTo_ == unsent_.size()) {
        unsent_.clear();
        sentUpTo_ = 0;
    } else if (sentUpTo_ >= unsent_.size() / 2) {
        // What is left stays first for the next write, and the buffer the
        // size of what waits.
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(sentUpTo_));
        sentUpTo_ = 0;
    }
    updateInterest();
}

std::size_t StreamLink::readSize() const { return tls_ ? recordReadSize : socketReadSize; }

Result<StreamRead> StreamLink::read(std::span<std::uint8_t> room)
{
    if (tls_) {
        auto progress = tls_->read(room);
        if (!progress) return fail(context("read"), progress.error());
        // Kept as it was when the read didn't have to wait, so onReady() knows which event resumes
        // reading.
        if (progress->waitFor) readWaitsFor_ = *progress->waitFor;
        return StreamRead{progress->bytes, progress->ended, !progress->waitFor};
    }
    auto read = socket_->tryRead(room);
    if (!read) return fail(context("read"), read.error());
    if (!*read) {
        readWaitsFor_ = net::Ready::read;
        return StreamRead{};
    }
    // A short read has emptied the socket: the loop says when more comes.
    const std::size_t got = **read;
    // Zero bytes mean the end of the stream, so the room must not be empty. With room for 65536, a
    // read of 300 reports no more, and a read of 65536 asks for another.
    return StreamRead{got, got == 0, got == room.size()};
}

void StreamLink::announceClose()
{
    // Has to come before close(), which destroys the TLS stream.
    if (tls_) tls_->close();
}

void StreamLink::close()
{
    // The phase stops event handling and writes, and the flag stops what was deferred. The stream
    // goes before the socket it was started on. A second call finds nothing to release.
    phase_ = Phase::closed;
    *alive_ = false;
    if (socket_) loop_.unwatch(socket_->descriptor());
    tls_.reset();
    socket_.reset();
}

void StreamLink::watchFor(net::Ready interest)
{
    if (interest_ == interest) return;
    loop_.change(socket_->descriptor(), interest);
    interest_ = interest;
}

// Reading is always watched for, also while a write waits, so replies keep coming when the socket
// has no room.
void StreamLink::updateInterest() { watchFor(writeWaitsFor_ ? readWaitsFor_ | *writeWaitsFor_ : readWaitsFor_); }

}  // namespace ovelund::session
