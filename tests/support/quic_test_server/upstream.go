package main

import (
	"encoding/binary"
	"errors"
	"fmt"
	"net"
	"sync"
	"sync/atomic"
	"time"
)

// The largest DNS message, and so the largest UDP reply read.
const maxMessageSize = 65535

// Sockets to the upstream: enough that their readers spread over cores and
// over the upstream's listening threads, few enough that a socket per
// query (its setup and teardown) is no longer what a query costs.
const upstreamSockets = 16

// The upstream over UDP, through a fixed pool of long-lived sockets. Every
// query arrives with identifier 0, so each goes up with one its socket
// assigns, by which the socket's reader finds who waits for the reply.
type upstream struct {
	sockets []*upstreamSocket
	next    atomic.Uint32 // round robin over the sockets
	timeout time.Duration
}

// One socket, connected to the upstream so that the kernel passes on only
// its datagrams, with the queries that wait for a reply on it.
type upstreamSocket struct {
	connection *net.UDPConn
	mutex      sync.Mutex
	nextID     uint16
	waiting    map[uint16]chan upstreamReply
}

type upstreamReply struct {
	message []byte
	err     error
}

func dialUpstream(address string, timeout time.Duration) (*upstream, error) {
	remote, err := net.ResolveUDPAddr("udp", address)
	if err != nil {
		return nil, fmt.Errorf("upstream %s: %w", address, err)
	}
	u := &upstream{timeout: timeout}
	for len(u.sockets) < upstreamSockets {
		connection, err := net.DialUDP("udp", nil, remote)
		if err != nil {
			u.close()
			return nil, fmt.Errorf("upstream %s: %w", address, err)
		}
		socket := &upstreamSocket{connection: connection, waiting: map[uint16]chan upstreamReply{}}
		u.sockets = append(u.sockets, socket)
		go socket.read()
	}
	return u, nil
}

func (u *upstream) close() {
	for _, socket := range u.sockets {
		socket.connection.Close()
	}
}

// The upstream's reply to the query, with the query's own identifier; an
// error when the upstream refuses it or lets the timeout pass.
func (u *upstream) forward(query []byte) ([]byte, error) {
	if len(query) < 2 {
		return nil, errors.New("the query is too short to hold an identifier")
	}
	socket := u.sockets[u.next.Add(1)%uint32(len(u.sockets))]
	identifier, replied, err := socket.await()
	if err != nil {
		return nil, err
	}
	message := append([]byte(nil), query...)
	binary.BigEndian.PutUint16(message, identifier)
	if _, err := socket.connection.Write(message); err != nil {
		socket.abandon(identifier, replied)
		return nil, err
	}
	timer := time.NewTimer(u.timeout)
	defer timer.Stop()
	select {
	case reply := <-replied:
		if reply.err != nil {
			return nil, reply.err
		}
		copy(reply.message, query[:2])
		return reply.message, nil
	case <-timer.C:
		socket.abandon(identifier, replied)
		return nil, fmt.Errorf("the upstream did not reply within %v", u.timeout)
	}
}

// Assigns the next identifier not in use on the socket, going round all
// of them, so that a late reply to a query given up on does not meet a new
// query with its identifier before 65536 others have gone up.
func (s *upstreamSocket) await() (uint16, chan upstreamReply, error) {
	s.mutex.Lock()
	defer s.mutex.Unlock()
	for tries := 0; tries < 1<<16; tries++ {
		identifier := s.nextID
		s.nextID++
		if _, taken := s.waiting[identifier]; !taken {
			replied := make(chan upstreamReply, 1)
			s.waiting[identifier] = replied
			return identifier, replied, nil
		}
	}
	return 0, nil, errors.New("65536 queries wait on the upstream socket already")
}

func (s *upstreamSocket) abandon(identifier uint16, replied chan upstreamReply) {
	s.mutex.Lock()
	defer s.mutex.Unlock()
	if s.waiting[identifier] == replied {
		delete(s.waiting, identifier)
	}
}

// Hands each reply to the query waiting for its identifier, until the
// socket is closed; replies nobody waits for (any more) are dropped. A
// refusal (the upstream's port is closed) fails every query waiting on the
// socket, as it cannot tell whose query caused it.
func (s *upstreamSocket) read() {
	buffer := make([]byte, maxMessageSize)
	for {
		size, err := s.connection.Read(buffer)
		if errors.Is(err, net.ErrClosed) {
			return
		}
		if err != nil {
			s.failAll(err)
			continue
		}
		if size < 2 {
			continue
		}
		s.mutex.Lock()
		identifier := binary.BigEndian.Uint16(buffer)
		replied, waits := s.waiting[identifier]
		delete(s.waiting, identifier)
		s.mutex.Unlock()
		if waits {
			replied <- upstreamReply{message: append([]byte(nil), buffer[:size]...)}
		}
	}
}

func (s *upstreamSocket) failAll(err error) {
	s.mutex.Lock()
	defer s.mutex.Unlock()
	for identifier, replied := range s.waiting {
		replied <- upstreamReply{err: err}
		delete(s.waiting, identifier)
	}
}

// For the wrong-id fault: a reply to some other query.
func replaceIdentifier(reply []byte) {
	if len(reply) >= 2 {
		binary.BigEndian.PutUint16(reply, 0x1234)
	}
}
