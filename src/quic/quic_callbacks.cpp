// The bridge from ngtcp2's C callbacks to the connection and its
// application.
#include "quic/quic_callbacks.h"

#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <span>

#include <gnutls/crypto.h>

#include "base/secure_random.h"
#include "quic/quic_connection.h"

namespace ovelund::quic {

// The stack's callbacks, each turning a failure (or an exception, which
// must not cross into C) into the stack's callback failure.
struct QuicCallbacks {
    // The user data is the QuicConnection that start() passed to ngtcp2_conn_client_new().
    static QuicConnection& of(void* self) { return *static_cast<QuicConnection*>(self); }

    // Runs body on the connection and lets record() keep its failure: ngtcp2 gets only a code
    // back, and endFor() later finds the cause in the connection.
    template <typename Body>
    static int guarded(void* self, Body body)
    {
        try {
            return of(self).record(body(of(self)));
        } catch (...) {
            return of(self).record(fail("out of memory"));
        }
    }

    static int handshakeCompleted(ngtcp2_conn*, void* self)
    {
        return guarded(self, [](QuicConnection& connection) -> Status {
            // Checked before connected_ is set, so a failure here is still reported as one of the
            // handshake, and connected() is not called.
            if (auto agreed = connection.tls_->checkAgreed(); !agreed) return agreed;
            connection.connected_ = true;
            return connection.application_.connected();
        });
    }

    static int receiveStreamData(ngtcp2_conn* raw, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                                 const std::uint8_t* data, std::size_t length, void* self, void*)
    {
        return guarded(self, [&](QuicConnection& connection) -> Status {
            // The end of a stream may arrive with no bytes, and is passed on all the same.
            auto taken = connection.application_.received(stream, std::span(data, length),
                                                          (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
            if (!taken) return std::unexpected(taken.error());
            // Reopens the stream's and the connection's windows by what the application took up.
            // Of 1,000 bytes with 600 taken, both grow by 600 now and by the other 400 once
            // consume() is called for them.
            ngtcp2_conn_extend_max_stream_offset(raw, stream, *taken);
            ngtcp2_conn_extend_max_offset(raw, *taken);
            return {};
        });
    }

    static int acknowledged(ngtcp2_conn*, std::int64_t stream, std::uint64_t offset, std::uint64_t length,
                            void* self, void*)
    {
        return guarded(self, [&](QuicConnection& connection) {
            return connection.application_.acknowledged(stream, offset, length);
        });
    }

    static int streamClose(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream, std::uint64_t code, void* self,
                           void*)
    {
        return guarded(self, [&](QuicConnection& connection) {
            // Without the flag ngtcp2 gives no application error code, so withError tells the
            // application whether code counts.
            return connection.application_.streamClosed(
                stream, (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0, code);
        });
    }

    static int streamReset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t code, void* self, void*)
    {
        return guarded(self, [&](QuicConnection& connection) {
            return connection.application_.streamReset(stream, code);
        });
    }

    // Passed on as a reset, like the callback above: the application hears of both through one
    // call and is not told which direction of the stream it concerns.
    static int stopSending(ngtcp2_conn*, std::int64_t stream, std::uint64_t code, void* self, void*)
    {
        return guarded(self, [&](QuicConnection& connection) {
            return connection.application_.streamReset(stream, code);
        });
    }

    // The new limit is not passed on; the application finds it by opening streams until
    // openBidiStream() gives nothing.
    static int moreStreams(ngtcp2_conn*, std::uint64_t, void* self)
    {
        return guarded(self, [](QuicConnection& connection) -> Status {
            connection.application_.streamsAvailable();
            return {};
        });
    }

    static int moreStreamData(ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* self, void*)
    {
        return guarded(self, [&](QuicConnection& connection) -> Status {
            connection.application_.streamUnblocked(stream);
            return {};
        });
    }

    static void random(std::uint8_t* into, std::size_t length, const ngtcp2_rand_ctx*)
    {
        // The stack's own randomness (packet padding, key phase): no secret
        // rests on it alone, and it cannot fail here.
        (void)gnutls_rnd(GNUTLS_RND_NONCE, into, length);
    }

    // Does not go through guarded(): the failure code is returned with no cause recorded, so
    // endFor() falls back to ngtcp2's own text for it.
    static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* id, std::uint8_t* token, std::size_t length, void*)
    {
        // A stateless reset is accepted on the strength of this token, so it comes from the secure
        // source rather than from random().
        if (!fillSecureRandom(std::span(id->data, length)) ||
            !fillSecureRandom(std::span(token, NGTCP2_STATELESS_RESET_TOKENLEN))) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        id->datalen = length;
        return 0;
    }
};

const ngtcp2_callbacks& quicCallbacks()
{
    // Built once, on the first call, and shared by all connections: it holds functions only, with
    // nothing of one connection in it. Members not set here stay null, which ngtcp2 allows for its
    // optional callbacks.
    static const ngtcp2_callbacks table = [] {
        ngtcp2_callbacks set{};
        set.client_initial = ngtcp2_crypto_client_initial_cb;
        set.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        set.handshake_completed = QuicCallbacks::handshakeCompleted;
        set.encrypt = ngtcp2_crypto_encrypt_cb;
        set.decrypt = ngtcp2_crypto_decrypt_cb;
        set.hp_mask = ngtcp2_crypto_hp_mask_cb;
        set.recv_stream_data = QuicCallbacks::receiveStreamData;
        set.acked_stream_data_offset = QuicCallbacks::acknowledged;
        set.stream_close = QuicCallbacks::streamClose;
        set.recv_retry = ngtcp2_crypto_recv_retry_cb;
        set.extend_max_local_streams_bidi = QuicCallbacks::moreStreams;
        set.rand = QuicCallbacks::random;
        set.get_new_connection_id = QuicCallbacks::newConnectionId;
        set.update_key = ngtcp2_crypto_update_key_cb;
        set.stream_reset = QuicCallbacks::streamReset;
        set.extend_max_stream_data = QuicCallbacks::moreStreamData;
        set.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        set.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        set.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        set.stream_stop_sending = QuicCallbacks::stopSending;
        set.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        return set;
    }();
    return table;
}

}  // namespace ovelund::quic
