package main

import (
	"context"
	"encoding/base64"
	"errors"
	"fmt"
	"io"
	"net/http"
	"sort"
	"strconv"
	"strings"

	"github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/http3"
)

// The listener as quic-go's HTTP/3 server takes it: its connections are
// past their handshakes already.
type h3Listener struct {
	*listener
}

func (l h3Listener) Accept(context.Context) (quic.EarlyConnection, error) {
	connection, err := l.accept()
	if err != nil {
		return nil, err // not a nil *servedConnection inside the interface
	}
	return connection, nil
}

// DNS over HTTPS over HTTP/3, on any path: GET with the query in the "dns"
// key (base64url without padding) or POST with it as the body; the reply
// is the upstream's, status 200, type application/dns-message.
func (srv *server) serveH3(l *listener) error {
	h3 := &http3.Server{Handler: http.HandlerFunc(srv.answerH3)}
	return h3.ServeListener(h3Listener{l})
}

func (srv *server) answerH3(response http.ResponseWriter, request *http.Request) {
	connection, stream := connectionOf(request.Context())
	query, unreadable := queryOf(request)
	if srv.record.recordsQueries() {
		srv.record.write(queryLines(connection.number, int64(stream.StreamID()), requestLines(request), query)...)
	}
	if srv.closesOn(connection, query) || !srv.takeQuery(connection, stream) {
		return
	}
	faults := srv.settings.faults
	switch {
	case faults.silent:
		select {
		case <-request.Context().Done():
		case <-connection.Context().Done():
		}
		return
	case faults.reset:
		stream.CancelRead(quic.StreamErrorCode(srv.settings.resetCode))
		stream.CancelWrite(quic.StreamErrorCode(srv.settings.resetCode))
		return
	case faults.status != 0:
		response.Header().Set("content-length", "0")
		response.WriteHeader(faults.status)
		return
	case unreadable != nil:
		http.Error(response, unreadable.Error(), http.StatusBadRequest)
		return
	}
	reply, err := srv.upstream.forward(query)
	if err != nil {
		http.Error(response, err.Error(), http.StatusBadGateway)
		return
	}
	if faults.wrongID {
		replaceIdentifier(reply)
	}
	response.Header().Set("content-type", "application/dns-message")
	response.Header().Set("content-length", strconv.Itoa(len(reply)))
	response.WriteHeader(http.StatusOK)
	response.Write(reply)
}

// The DNS message of a request, or why there is none.
func queryOf(request *http.Request) ([]byte, error) {
	switch request.Method {
	case http.MethodGet:
		values, present := request.URL.Query()["dns"]
		if !present || len(values) != 1 {
			return nil, errors.New("no single dns key")
		}
		query, err := base64.RawURLEncoding.DecodeString(values[0])
		if err != nil {
			return nil, err
		}
		return query, nil
	case http.MethodPost:
		query, err := io.ReadAll(io.LimitReader(request.Body, maxMessageSize))
		if err != nil {
			return nil, err
		}
		return query, nil
	default:
		return nil, fmt.Errorf("method %s", request.Method)
	}
}

// The request line and the headers as the record has them.
func requestLines(request *http.Request) []string {
	lines := []string{"request " + request.Method + " " + request.RequestURI, "header :authority: " + request.Host}
	var headers []string
	for name, values := range request.Header {
		for _, value := range values {
			headers = append(headers, "header "+strings.ToLower(name)+": "+value)
		}
	}
	if request.ContentLength > 0 {
		// quic-go keeps the length apart from the other headers.
		headers = append(headers, "header content-length: "+strconv.FormatInt(request.ContentLength, 10))
	}
	sort.Strings(headers)
	return append(lines, headers...)
}
