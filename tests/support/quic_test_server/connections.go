package main

import (
	"context"
	"sync"

	"github.com/lucas-clemente/quic-go"
)

// One connection whose handshake completed, as the handlers see it. It is
// also a quic.EarlyConnection (one that is past its handshake) for HTTP/3,
// and gives out streams whose context leads back to it.
type servedConnection struct {
	quic.Connection
	number uint64
	events *connectionEvents
	mutex  sync.Mutex
	taken  []quic.StreamID // the streams of the queries within close-after
	count  int             // every query, for close-after
}

// The keys of a stream's context.
type (
	connectionKey struct{}
	streamKey     struct{}
)

// Counts the query of the stream and tells whether it is within `limit`
// (-1: none); if not, also the streams of the queries taken before it.
func (c *servedConnection) takeQuery(stream quic.StreamID, limit int) (bool, []quic.StreamID) {
	c.mutex.Lock()
	defer c.mutex.Unlock()
	c.count++
	if limit >= 0 && c.count > limit {
		return false, append([]quic.StreamID(nil), c.taken...)
	}
	if limit >= 0 {
		c.taken = append(c.taken, stream)
	}
	return true, nil
}

func (c *servedConnection) HandshakeComplete() context.Context {
	done, cancel := context.WithCancel(context.Background())
	cancel()
	return done
}

func (c *servedConnection) NextConnection() quic.Connection { return c }

func (c *servedConnection) AcceptStream(ctx context.Context) (quic.Stream, error) {
	stream, err := c.Connection.AcceptStream(ctx)
	if err != nil {
		return nil, err
	}
	withConnection := context.WithValue(stream.Context(), connectionKey{}, c)
	return &servedStream{Stream: stream, context: context.WithValue(withConnection, streamKey{}, stream)}, nil
}

// A stream whose context carries its connection: quic-go's HTTP/3 server
// hands the stream's context to the request, and so to the handler.
type servedStream struct {
	quic.Stream
	context context.Context
}

func (s *servedStream) Context() context.Context { return s.context }

// The connection and the stream a request came on.
func connectionOf(ctx context.Context) (*servedConnection, quic.Stream) {
	connection, _ := ctx.Value(connectionKey{}).(*servedConnection)
	stream, _ := ctx.Value(streamKey{}).(quic.Stream)
	return connection, stream
}
