package main

import (
	"encoding/binary"
	"net"
	"time"
)

// The largest DNS message, and so the largest UDP reply read.
const maxMessageSize = 65535

// The upstream's reply to the query over UDP, bytes as they come.
func (srv *server) forward(query []byte) ([]byte, error) {
	connection, err := net.Dial("udp", srv.settings.upstream)
	if err != nil {
		return nil, err
	}
	defer connection.Close()
	if err := connection.SetDeadline(time.Now().Add(srv.settings.upstreamTimeout)); err != nil {
		return nil, err
	}
	if _, err := connection.Write(query); err != nil {
		return nil, err
	}
	reply := make([]byte, maxMessageSize)
	size, err := connection.Read(reply)
	if err != nil {
		return nil, err
	}
	return reply[:size], nil
}

// For the wrong-id fault: a reply to some other query.
func replaceIdentifier(reply []byte) {
	if len(reply) >= 2 {
		binary.BigEndian.PutUint16(reply, 0x1234)
	}
}
