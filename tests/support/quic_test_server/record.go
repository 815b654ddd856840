package main

import (
	"fmt"
	"os"
	"strings"
	"sync"
)

// The record file, read by the tests' fixture. Connections are numbered
// from 1 in the order their handshakes began; each event is appended, and
// a query before it is answered, so that a test reading the file after its
// exchange finds it there:
//
//	handshake <n>                  a client's first packet began a connection
//	connection <n> alpn=<alpn>     its handshake completed
//	closed <n> <by> <kind> <code>  it ended, by "client" or "server": kind
//	                               "application" or "transport" with the code
//	                               in hexadecimal, or "idle-timeout",
//	                               "handshake-timeout", "stateless-reset" or
//	                               "other" with the code "-"
//	stream <n> <stream id>         a query, on this connection and stream:
//	request <method> <target>      HTTP/3: the method and the path with its query
//	header <name>: <value>         HTTP/3: ":authority" first, then the others
//	                               sorted, names in lowercase
//	query <hex>                    the DNS message; empty when unreadable
//	end
//
// Without the queries (-record-queries=false) it holds the lines of the
// connections alone, which is what a benchmark counts.
type recorder struct {
	mutex   sync.Mutex
	file    *os.File // nil: nothing is recorded
	queries bool     // the lines from "stream" to "end" too
}

func openRecorder(path string, queries bool) (*recorder, error) {
	if path == "" {
		return &recorder{}, nil
	}
	file, err := os.OpenFile(path, os.O_WRONLY|os.O_APPEND|os.O_CREATE, 0o644)
	if err != nil {
		return nil, err
	}
	return &recorder{file: file, queries: queries}, nil
}

// Whether queries are recorded; when not, their lines need not be made.
func (r *recorder) recordsQueries() bool { return r.file != nil && r.queries }

// Appends the lines in one write, so that those of concurrent events do not
// interleave.
func (r *recorder) write(lines ...string) {
	if r.file == nil {
		return
	}
	text := strings.Join(lines, "\n") + "\n"
	r.mutex.Lock()
	defer r.mutex.Unlock()
	if _, err := r.file.WriteString(text); err != nil {
		fmt.Fprintln(os.Stderr, "record:", err)
	}
}

// The lines of one query; HTTP/3 adds its own after the stream line.
func queryLines(connection uint64, stream int64, http []string, query []byte) []string {
	lines := []string{fmt.Sprintf("stream %d %d", connection, stream)}
	lines = append(lines, http...)
	return append(lines, fmt.Sprintf("query %x", query), "end")
}
