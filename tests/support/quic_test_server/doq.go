package main

import (
	"context"
	"encoding/binary"
	"io"

	"github.com/lucas-clemente/quic-go"
)

// DNS over QUIC: each bidirectional stream the client opens carries one
// query, its 2-byte length first, and ends with the client's FIN; the reply
// goes back the same way on that stream, which the server then closes.
func (srv *server) serveDoq(l *listener) error {
	for {
		connection, err := l.accept()
		if err != nil {
			return err
		}
		go func() {
			for {
				stream, err := connection.AcceptStream(context.Background())
				if err != nil {
					return
				}
				go srv.answerDoq(connection, stream)
			}
		}()
	}
}

func (srv *server) answerDoq(connection *servedConnection, stream quic.Stream) {
	// Up to the FIN: a query without one is never answered.
	received, err := io.ReadAll(io.LimitReader(stream, 2+maxMessageSize+1))
	if err != nil {
		return // reset by the client, or the connection is gone
	}
	query, framed := unframe(received)
	if srv.record.recordsQueries() {
		srv.record.write(queryLines(connection.number, int64(stream.StreamID()), nil, query)...)
	}
	if !framed {
		connection.CloseWithError(doqProtocolError, "the stream holds no length-prefixed message")
		return
	}
	if srv.closesOn(connection, query) || !srv.takeQuery(connection, stream) {
		return
	}
	faults := srv.settings.faults
	switch {
	case faults.silent:
		<-connection.Context().Done()
		return
	case faults.reset:
		stream.CancelRead(quic.StreamErrorCode(srv.settings.resetCode))
		stream.CancelWrite(quic.StreamErrorCode(srv.settings.resetCode))
		return
	}
	reply, err := srv.upstream.forward(query)
	if err != nil {
		stream.CancelWrite(doqInternalError)
		return
	}
	if faults.wrongID {
		replaceIdentifier(reply)
	}
	answer := frame(reply)
	if faults.short {
		answer = answer[:2+len(reply)/2]
	}
	if _, err := stream.Write(answer); err != nil {
		return
	}
	stream.Close()
}

// The message of a stream's bytes, and whether its length prefix counts
// exactly the bytes that follow it.
func unframe(received []byte) ([]byte, bool) {
	if len(received) < 2 {
		return nil, false
	}
	message := received[2:]
	if int(binary.BigEndian.Uint16(received)) != len(message) {
		return nil, false
	}
	return message, true
}

func frame(message []byte) []byte {
	framed := make([]byte, 2, 2+len(message))
	binary.BigEndian.PutUint16(framed, uint16(len(message)))
	return append(framed, message...)
}
