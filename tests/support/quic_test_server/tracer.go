package main

import (
	"context"
	"errors"
	"fmt"
	"sync"

	"github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/logging"
)

// Numbers the connections as their handshakes begin; shared by every
// listener of the server.
type connectionTracer struct {
	logging.NullTracer
	record  *recorder
	mutex   sync.Mutex
	last    uint64
	pending map[uint64]*connectionEvents // by quic-go's tracing identifier, until accepted
}

func newConnectionTracer(record *recorder) *connectionTracer {
	return &connectionTracer{record: record, pending: map[uint64]*connectionEvents{}}
}

func (t *connectionTracer) TracerForConnection(ctx context.Context, _ logging.Perspective, _ logging.ConnectionID) logging.ConnectionTracer {
	identifier, _ := ctx.Value(quic.ConnectionTracingKey).(uint64)
	t.mutex.Lock()
	t.last++
	events := &connectionEvents{
		number: t.last,
		record: t.record,
		ending: map[logging.PacketNumber][]logging.StreamID{},
		ended:  map[logging.StreamID]bool{},
	}
	t.pending[identifier] = events
	t.mutex.Unlock()
	t.record.write(fmt.Sprintf("handshake %d", events.number))
	return events
}

// The events of an accepted connection, which its handshake began.
func (t *connectionTracer) eventsOf(connection quic.Connection) *connectionEvents {
	identifier, _ := connection.Context().Value(quic.ConnectionTracingKey).(uint64)
	t.mutex.Lock()
	defer t.mutex.Unlock()
	events := t.pending[identifier]
	delete(t.pending, identifier)
	return events
}

// What the server follows of one connection: its end, for the record, and
// which streams the client has seen end, so that close-after closes only
// once the replies before it have arrived.
type connectionEvents struct {
	logging.NullConnectionTracer
	number uint64
	record *recorder
	mutex  sync.Mutex
	ending map[logging.PacketNumber][]logging.StreamID // 1-RTT packets with a FIN or a RESET_STREAM
	ended  map[logging.StreamID]bool                   // streams whose end the client acknowledged
}

func (e *connectionEvents) SentPacket(header *logging.ExtendedHeader, _ logging.ByteCount, _ *logging.AckFrame, frames []logging.Frame) {
	if header.IsLongHeader {
		return
	}
	var streams []logging.StreamID
	for _, frame := range frames {
		switch f := frame.(type) {
		case *logging.StreamFrame:
			if f.Fin {
				streams = append(streams, f.StreamID)
			}
		case *logging.ResetStreamFrame:
			streams = append(streams, f.StreamID)
		}
	}
	if len(streams) == 0 {
		return
	}
	e.mutex.Lock()
	defer e.mutex.Unlock()
	e.ending[header.PacketNumber] = streams
}

func (e *connectionEvents) AcknowledgedPacket(level logging.EncryptionLevel, packet logging.PacketNumber) {
	if level != logging.Encryption1RTT {
		return
	}
	e.mutex.Lock()
	defer e.mutex.Unlock()
	for _, stream := range e.ending[packet] {
		e.ended[stream] = true
	}
	delete(e.ending, packet)
}

// Whether the client has acknowledged the end of every one of the streams.
func (e *connectionEvents) delivered(streams []quic.StreamID) bool {
	e.mutex.Lock()
	defer e.mutex.Unlock()
	for _, stream := range streams {
		if !e.ended[stream] {
			return false
		}
	}
	return true
}

func (e *connectionEvents) ClosedConnection(cause error) {
	e.record.write(fmt.Sprintf("closed %d %s", e.number, describeClose(cause)))
}

// "<by> <kind> <code>" of a connection's end.
func describeClose(cause error) string {
	var application *quic.ApplicationError
	var transport *quic.TransportError
	var idle *quic.IdleTimeoutError
	var handshake *quic.HandshakeTimeoutError
	var reset *quic.StatelessResetError
	switch {
	case errors.As(cause, &application):
		return fmt.Sprintf("%s application %#x", closedBy(application.Remote), uint64(application.ErrorCode))
	case errors.As(cause, &transport):
		return fmt.Sprintf("%s transport %#x", closedBy(transport.Remote), uint64(transport.ErrorCode))
	case errors.As(cause, &idle):
		return "server idle-timeout -"
	case errors.As(cause, &handshake):
		return "server handshake-timeout -"
	case errors.As(cause, &reset):
		return "client stateless-reset -"
	default:
		return "server other -"
	}
}

func closedBy(remote bool) string {
	if remote {
		return "client"
	}
	return "server"
}
