package main

import (
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/base64"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"time"

	"github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/http3"
)

// The clients print one line for each query, in order:
//
//	client-doq: "received <hex>"           every byte the stream brought up to its FIN
//	client-h3:  "status <code> <hex body>"
//	either:     "error no answer in time", or "error <text>" for other failures
//
// and end with status 1 when they could not connect at all.

// The same words whichever library layer saw the time run out.
var errNoAnswerInTime = errors.New("no answer in time")

func trustedRoots(caFile string) (*x509.CertPool, error) {
	pem, err := os.ReadFile(caFile)
	if err != nil {
		return nil, err
	}
	roots := x509.NewCertPool()
	if !roots.AppendCertsFromPEM(pem) {
		return nil, fmt.Errorf("%s holds no certificate", caFile)
	}
	return roots, nil
}

func runDoqClient(s settings) error {
	query, err := buildQuery(s.name, s.qtype)
	if err != nil {
		return err
	}
	roots, err := trustedRoots(s.ca)
	if err != nil {
		return err
	}
	ctx, cancel := context.WithTimeout(context.Background(), s.timeout)
	defer cancel()
	connection, err := quic.DialAddrContext(ctx, s.server, &tls.Config{RootCAs: roots, NextProtos: []string{s.alpn}}, nil)
	if err != nil {
		return err
	}
	defer connection.CloseWithError(doqNoError, "")

	if !s.parallel {
		for n := 0; n < s.queries; n++ {
			printOutcome(exchangeDoq(connection, query, s.timeout))
		}
		return nil
	}
	// Every stream opened first, without waiting for credit: beyond the
	// server's limit opening fails.
	streams := make([]quic.Stream, s.queries)
	failures := make([]error, s.queries)
	for n := range streams {
		streams[n], failures[n] = connection.OpenStream()
	}
	for n, stream := range streams {
		if failures[n] == nil {
			failures[n] = sendDoq(stream, query, s.timeout)
		}
	}
	// Read at once: quic-go drops what a stream holds unread when its
	// connection closes.
	outcomes := make([]string, s.queries)
	var reading sync.WaitGroup
	for n, stream := range streams {
		if failures[n] != nil {
			continue
		}
		reading.Add(1)
		go func(n int, stream quic.Stream) {
			defer reading.Done()
			outcomes[n], failures[n] = receiveDoq(stream)
		}(n, stream)
	}
	reading.Wait()
	for n := range streams {
		printOutcome(outcomes[n], failures[n])
	}
	return nil
}

func exchangeDoq(connection quic.Connection, query []byte, limit time.Duration) (string, error) {
	ctx, cancel := context.WithTimeout(context.Background(), limit)
	defer cancel()
	stream, err := connection.OpenStreamSync(ctx)
	if err != nil {
		return "", err
	}
	if err := sendDoq(stream, query, limit); err != nil {
		return "", err
	}
	return receiveDoq(stream)
}

func sendDoq(stream quic.Stream, query []byte, limit time.Duration) error {
	if err := stream.SetDeadline(time.Now().Add(limit)); err != nil {
		return err
	}
	if _, err := stream.Write(frame(query)); err != nil {
		return err
	}
	return stream.Close()
}

func receiveDoq(stream quic.Stream) (string, error) {
	received, err := io.ReadAll(stream)
	var timeout net.Error
	if errors.As(err, &timeout) && timeout.Timeout() {
		return "", errNoAnswerInTime
	}
	if err != nil {
		return "", err
	}
	return fmt.Sprintf("received %x", received), nil
}

func runH3Client(s settings) error {
	query, err := buildQuery(s.name, s.qtype)
	if err != nil {
		return err
	}
	roots, err := trustedRoots(s.ca)
	if err != nil {
		return err
	}
	transport := &http3.RoundTripper{TLSClientConfig: &tls.Config{RootCAs: roots}, DisableCompression: true}
	defer transport.Close()
	client := &http.Client{Transport: transport}
	separator := "?"
	if strings.Contains(s.url, "?") {
		separator = "&"
	}
	address := s.url + separator + "dns=" + base64.RawURLEncoding.EncodeToString(query)
	for n := 0; n < s.queries; n++ {
		outcome, err := exchangeH3(client, address, s.timeout)
		var connectFailure *quic.TransportError
		if n == 0 && errors.As(err, &connectFailure) {
			return err
		}
		printOutcome(outcome, err)
	}
	return nil
}

func exchangeH3(client *http.Client, address string, limit time.Duration) (string, error) {
	ctx, cancel := context.WithTimeout(context.Background(), limit)
	defer cancel()
	request, err := http.NewRequestWithContext(ctx, http.MethodGet, address, nil)
	if err != nil {
		return "", err
	}
	request.Header.Set("accept", "application/dns-message")
	response, err := client.Do(request)
	if ctx.Err() != nil {
		return "", errNoAnswerInTime
	}
	if err != nil {
		return "", err
	}
	defer response.Body.Close()
	body, err := io.ReadAll(response.Body)
	if ctx.Err() != nil {
		return "", errNoAnswerInTime
	}
	if err != nil {
		return "", err
	}
	return fmt.Sprintf("status %d %x", response.StatusCode, body), nil
}

func printOutcome(line string, err error) {
	if err != nil {
		line = "error " + strings.ReplaceAll(err.Error(), "\n", " ")
	}
	fmt.Println(line)
}
