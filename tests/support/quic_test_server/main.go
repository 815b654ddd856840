// The QUIC test server of the tests: DNS over QUIC or DNS over HTTPS over
// HTTP/3, forwarding each query over UDP to an upstream, recording what it
// sees and misbehaving on request; and a small client for each, which the
// harness test uses to check the server without the tool's own client.
//
//	ovelund_quic_test_server -mode doq|h3 -listen 127.0.0.1:PORT [-listen [::1]:PORT]
//	    -cert FILE -key FILE -upstream 127.0.0.1:PORT [-record FILE [-record-queries=false]]
//	    [-max-streams N] [-alpn X] [-fault F]... [-close-code N] [-reset-code N]
//	    [-upstream-timeout D] [-cpuprofile FILE]
//	  F: silent, reset, wrong-id, short (DoQ), close-after=N, close-on=NAME, status=N (HTTP/3)
//	ovelund_quic_test_server -mode client-doq -server HOST:PORT -ca FILE [-name N] [-type T]
//	    [-queries N] [-parallel] [-timeout D]
//	ovelund_quic_test_server -mode client-h3 -url https://HOST:PORT/PATH -ca FILE [-name N] [-type T]
//	    [-queries N] [-timeout D]
//
// A server writes "listening ADDRESS..." to standard error once it takes
// connections, and ends on SIGTERM or SIGINT or once its parent process is
// gone, closing its connections with the mode's NO_ERROR code first.
package main

import (
	"fmt"
	"os"
)

func main() {
	settings, err := parseSettings(os.Args[1:])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	switch settings.mode {
	case modeDoq, modeH3:
		err = runServer(settings)
	case modeClientDoq:
		err = runDoqClient(settings)
	case modeClientH3:
		err = runH3Client(settings)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
