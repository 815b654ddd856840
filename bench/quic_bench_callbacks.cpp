// The bridge from ngtcp2's C callbacks to a bench server connection and
// its application.
#include "quic_bench_callbacks.h"

#include <ngtcp2/ngtcp2_crypto.h>

#include <span>

#include <gnutls/crypto.h>

#include "base/secure_random.h"
#include "quic_bench_connection.h"

namespace ovelund::bench {

// Each turns a failure (or an exception, which must not cross into C) into
// the stack's callback failure.
struct QuicBenchCallbacks {
    static QuicBenchConnection& of(void* self) { return *static_cast<QuicBenchConnection*>(self); }

    template <typename Body>
    static int guarded(void* self, Body body)
    {
        try {
            return of(self).record(body(*of(self).application_));
        } catch (...) {
            return of(self).record(fail("out of memory"));
        }
    }

    static int handshakeCompleted(ngtcp2_conn*, void* self)
    {
        return guarded(self, [](QuicBenchApplication& application) { return application.connected(); });
    }

    static int receiveStreamData(ngtcp2_conn* raw, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                                 const std::uint8_t* data, std::size_t length, void* self, void*)
    {
        return guarded(self, [&](QuicBenchApplication& application) -> Status {
            auto taken = application.received(stream, std::span(data, length), (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
            if (!taken) return std::unexpected(taken.error());
            ngtcp2_conn_extend_max_stream_offset(raw, stream, *taken);
            ngtcp2_conn_extend_max_offset(raw, *taken);
            return {};
        });
    }

    static int acknowledged(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t length, void* self, void*)
    {
        return guarded(self, [&](QuicBenchApplication& application) {
            return application.acknowledged(stream, length);
        });
    }

    static int streamClose(ngtcp2_conn* raw, std::uint32_t flags, std::int64_t stream, std::uint64_t code, void* self,
                           void*)
    {
        // The client may open one more in its place: the stack does not
        // give the credit back by itself.
        if (isClientBidi(stream)) ngtcp2_conn_extend_max_streams_bidi(raw, 1);
        return guarded(self, [&](QuicBenchApplication& application) {
            return application.streamClosed(stream, (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 ? code : 0);
        });
    }

    // The two low bits of a stream's ID: 0 for the client's bidirectional ones.
    static bool isClientBidi(std::int64_t stream) { return (stream & 0x3) == 0; }

    static int streamReset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t, void* self, void*)
    {
        return guarded(self, [&](QuicBenchApplication& application) { return application.streamReset(stream); });
    }

    static int stopSending(ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* self, void*)
    {
        return guarded(self, [&](QuicBenchApplication& application) { return application.streamReset(stream); });
    }

    static int moreClientStreams(ngtcp2_conn*, std::uint64_t most, void* self)
    {
        return guarded(self, [&](QuicBenchApplication& application) -> Status {
            application.clientStreamsAllowed(most);
            return {};
        });
    }

    static int moreStreamData(ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* self, void*)
    {
        return guarded(self, [&](QuicBenchApplication& application) -> Status {
            application.streamUnblocked(stream);
            return {};
        });
    }

    static void random(std::uint8_t* into, std::size_t length, const ngtcp2_rand_ctx*)
    {
        // Padding and the like: nothing secret rests on it alone.
        (void)gnutls_rnd(GNUTLS_RND_NONCE, into, length);
    }

    static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* id, std::uint8_t* token, std::size_t length, void* self)
    {
        if (!fillSecureRandom(std::span(id->data, length)) ||
            !fillSecureRandom(std::span(token, NGTCP2_STATELESS_RESET_TOKENLEN))) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        id->datalen = length;
        of(self).addId(std::span(id->data, id->datalen));
        return 0;
    }

    static int removeConnectionId(ngtcp2_conn*, const ngtcp2_cid* id, void* self)
    {
        of(self).removeId(std::span(id->data, id->datalen));
        return 0;
    }
};

const ngtcp2_callbacks& quicBenchCallbacks()
{
    static const ngtcp2_callbacks table = [] {
        ngtcp2_callbacks set{};
        set.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        set.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        set.handshake_completed = QuicBenchCallbacks::handshakeCompleted;
        set.encrypt = ngtcp2_crypto_encrypt_cb;
        set.decrypt = ngtcp2_crypto_decrypt_cb;
        set.hp_mask = ngtcp2_crypto_hp_mask_cb;
        set.recv_stream_data = QuicBenchCallbacks::receiveStreamData;
        set.acked_stream_data_offset = QuicBenchCallbacks::acknowledged;
        set.stream_close = QuicBenchCallbacks::streamClose;
        set.extend_max_remote_streams_bidi = QuicBenchCallbacks::moreClientStreams;
        set.rand = QuicBenchCallbacks::random;
        set.get_new_connection_id = QuicBenchCallbacks::newConnectionId;
        set.remove_connection_id = QuicBenchCallbacks::removeConnectionId;
        set.update_key = ngtcp2_crypto_update_key_cb;
        set.stream_reset = QuicBenchCallbacks::streamReset;
        set.extend_max_stream_data = QuicBenchCallbacks::moreStreamData;
        set.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        set.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        set.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        set.stream_stop_sending = QuicBenchCallbacks::stopSending;
        set.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        return set;
    }();
    return table;
}

}  // namespace ovelund::bench
