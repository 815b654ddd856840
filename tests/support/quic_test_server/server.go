package main

import (
	"context"
	"crypto/tls"
	"fmt"
	"os"
	"os/signal"
	"runtime/debug"
	"strings"
	"sync"
	"syscall"
	"time"

	"github.com/lucas-clemente/quic-go"
)

// What the DoQ and the HTTP/3 servers share: their listeners, the record,
// the connections open and the way the process ends.
type server struct {
	settings settings
	record   *recorder
	upstream *upstream
	tracer   *connectionTracer
	mutex    sync.Mutex
	open     map[*servedConnection]struct{}
}

// Accepts connections on one address, numbered and recorded.
type listener struct {
	quic.Listener
	server *server
}

func runServer(s settings) error {
	// quic-go warns once that it cannot enlarge the socket buffers; the
	// tests need no large ones.
	os.Setenv("QUIC_GO_DISABLE_RECEIVE_BUFFER_WARNING", "true")
	// The live heap is small and every query leaves garbage behind (most of
	// it quic-go's): collecting at 5 times the live heap instead of twice
	// spares up to a fifth of the CPU a query costs, for some 30 MiB more
	// at the peak of a benchmark.
	debug.SetGCPercent(400)
	identity, err := tls.LoadX509KeyPair(s.cert, s.key)
	if err != nil {
		return fmt.Errorf("certificate %s, key %s: %w", s.cert, s.key, err)
	}
	record, err := openRecorder(s.record, s.recordQueries)
	if err != nil {
		return err
	}
	stopProfile, err := startCPUProfile(s.cpuProfile)
	if err != nil {
		return err
	}
	defer stopProfile()
	upstream, err := dialUpstream(s.upstream, s.upstreamTimeout)
	if err != nil {
		return err
	}
	defer upstream.close()
	srv := &server{settings: s, record: record, upstream: upstream, tracer: newConnectionTracer(record),
		open: map[*servedConnection]struct{}{}}
	tlsConfig := &tls.Config{Certificates: []tls.Certificate{identity}, NextProtos: []string{s.alpn}, MinVersion: tls.VersionTLS13}
	quicConfig := &quic.Config{MaxIncomingStreams: s.maxStreams, Tracer: srv.tracer}

	var listeners []*listener
	var addresses []string
	for _, address := range s.listen {
		quicListener, err := quic.ListenAddr(address, tlsConfig, quicConfig)
		if err != nil {
			return err
		}
		listeners = append(listeners, &listener{Listener: quicListener, server: srv})
		addresses = append(addresses, quicListener.Addr().String())
	}
	fmt.Fprintln(os.Stderr, "listening", strings.Join(addresses, " "))

	failed := make(chan error, len(listeners))
	for _, l := range listeners {
		go func(l *listener) {
			if s.mode == modeDoq {
				failed <- srv.serveDoq(l)
			} else {
				failed <- srv.serveH3(l)
			}
		}(l)
	}
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGTERM, syscall.SIGINT)
	parentGone := make(chan struct{})
	go watchParent(parentGone)
	select {
	case err = <-failed:
	case <-stop:
	case <-parentGone:
	}
	srv.closeAll()
	return err
}

// Returns once the process that started this one is gone.
func watchParent(gone chan<- struct{}) {
	parent := os.Getppid()
	for os.Getppid() == parent {
		time.Sleep(200 * time.Millisecond)
	}
	close(gone)
}

func (l *listener) accept() (*servedConnection, error) {
	connection, err := l.Listener.Accept(context.Background())
	if err != nil {
		return nil, err
	}
	srv := l.server
	events := srv.tracer.eventsOf(connection)
	served := &servedConnection{Connection: connection, number: events.number, events: events}
	srv.record.write(fmt.Sprintf("connection %d alpn=%s", served.number, connection.ConnectionState().TLS.NegotiatedProtocol))
	srv.mutex.Lock()
	srv.open[served] = struct{}{}
	srv.mutex.Unlock()
	go func() {
		<-connection.Context().Done()
		srv.mutex.Lock()
		delete(srv.open, served)
		srv.mutex.Unlock()
	}()
	return served, nil
}

// Closes every connection still open with the mode's NO_ERROR code, so
// that the clients see the server go.
func (srv *server) closeAll() {
	code := quic.ApplicationErrorCode(doqNoError)
	if srv.settings.mode == modeH3 {
		code = h3NoError
	}
	srv.mutex.Lock()
	open := make([]*servedConnection, 0, len(srv.open))
	for connection := range srv.open {
		open = append(open, connection)
	}
	srv.mutex.Unlock()
	for _, connection := range open {
		connection.CloseWithError(code, "server stopping")
	}
}

// Whether the query asks for the name of close-on; if so, closes the
// connection at once with the close code, so that the replies not yet sent
// on it are lost with it.
func (srv *server) closesOn(connection *servedConnection, query []byte) bool {
	culprit := srv.settings.faults.closeOn
	if culprit == "" {
		return false
	}
	if name, named := questionName(query); !named || name != culprit {
		return false
	}
	connection.CloseWithError(quic.ApplicationErrorCode(srv.settings.closeCode), "")
	return true
}

// Takes the query of the stream, and tells whether close-after allows it;
// if not, closes the connection with the close code once the client has
// seen the streams of the queries taken before it end (or their time is up:
// silent ones never do).
func (srv *server) takeQuery(connection *servedConnection, stream quic.Stream) bool {
	taken, before := connection.takeQuery(stream.StreamID(), srv.settings.faults.closeAfter)
	if taken {
		return true
	}
	deadline := time.Now().Add(srv.settings.upstreamTimeout + time.Second)
	for !connection.events.delivered(before) && time.Now().Before(deadline) {
		time.Sleep(5 * time.Millisecond)
	}
	connection.CloseWithError(quic.ApplicationErrorCode(srv.settings.closeCode), "")
	return false
}
