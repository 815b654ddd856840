package main

import (
	"errors"
	"flag"
	"fmt"
	"io"
	"strconv"
	"strings"
	"time"
)

const (
	modeDoq       = "doq"
	modeH3        = "h3"
	modeClientDoq = "client-doq"
	modeClientH3  = "client-h3"
)

// The application error codes of DNS over QUIC and of HTTP/3 the server uses.
const (
	doqNoError          = 0x0
	doqInternalError    = 0x1
	doqProtocolError    = 0x2
	doqRequestCancelled = 0x3
	h3NoError           = 0x100
	h3RequestRejected   = 0x10b
)

// How the server misbehaves; with closeAfter -1 and the rest zero it
// answers every query.
type faults struct {
	silent     bool   // take every query, never answer, keep its stream open
	reset      bool   // reset every stream both ways with the reset code
	wrongID    bool   // reply with identifier 0x1234
	short      bool   // DoQ: the length prefix counts more than is sent before FIN
	closeAfter int    // answer this many queries per connection, then close it at the next; -1: never
	closeOn    string // close the connection at once at a query for this name (as questionName gives it); "": never
	status     int    // HTTP/3: answer every request with this status and no body; 0: no
}

type settings struct {
	mode string

	// The servers'.
	listen          []string
	cert, key       string
	upstream        string
	upstreamTimeout time.Duration
	record          string
	recordQueries   bool
	cpuProfile      string
	maxStreams      int64
	alpn            string
	faults          faults
	closeCode       uint64
	resetCode       uint64

	// The clients'.
	server   string
	url      string
	ca       string
	name     string
	qtype    string
	queries  int
	parallel bool
	timeout  time.Duration
}

func parseSettings(arguments []string) (settings, error) {
	s := settings{faults: faults{closeAfter: -1}}
	var closeCode, resetCode *uint64
	flags := flag.NewFlagSet("ovelund_quic_test_server", flag.ContinueOnError)
	flags.SetOutput(io.Discard)
	flags.StringVar(&s.mode, "mode", "", "doq, h3, client-doq or client-h3")
	flags.Func("listen", "HOST:PORT to listen on over UDP; may be repeated", func(value string) error {
		s.listen = append(s.listen, value)
		return nil
	})
	flags.StringVar(&s.cert, "cert", "", "the server's certificate, PEM")
	flags.StringVar(&s.key, "key", "", "the server's private key, PEM")
	flags.StringVar(&s.upstream, "upstream", "", "HOST:PORT of the DNS server queries go to over UDP")
	flags.DurationVar(&s.upstreamTimeout, "upstream-timeout", 3*time.Second, "how long the upstream has to reply")
	flags.StringVar(&s.record, "record", "", "the file each connection and query is appended to")
	flags.BoolVar(&s.recordQueries, "record-queries", true, "whether the record holds the queries too, not only the connections")
	flags.StringVar(&s.cpuProfile, "cpuprofile", "", "the file the server's CPU profile is written to as it ends")
	flags.Int64Var(&s.maxStreams, "max-streams", 0, "concurrent bidirectional streams a client may open; 0: 100")
	flags.StringVar(&s.alpn, "alpn", "", "the ALPN offered instead of the mode's")
	flags.Func("fault", "silent, reset, wrong-id, short, close-after=N, close-on=NAME or status=N; may be repeated", s.faults.add)
	flags.Func("close-code", "the application error code of close-after and close-on", codeSetter(&closeCode))
	flags.Func("reset-code", "the application error code of reset", codeSetter(&resetCode))
	flags.StringVar(&s.server, "server", "", "client-doq: HOST:PORT of the server")
	flags.StringVar(&s.url, "url", "", "client-h3: https://HOST:PORT/PATH of the server")
	flags.StringVar(&s.ca, "ca", "", "clients: the certificate authority to trust, PEM")
	flags.StringVar(&s.name, "name", "v4.ovelund.test", "clients: the name asked for")
	flags.StringVar(&s.qtype, "type", "A", "clients: the record type asked for")
	flags.IntVar(&s.queries, "queries", 1, "clients: how many queries, one after the other, on one connection")
	flags.BoolVar(&s.parallel, "parallel", false, "client-doq: open every stream before sending any query")
	flags.DurationVar(&s.timeout, "timeout", 5*time.Second, "clients: how long each query may take")
	if err := flags.Parse(arguments); err != nil {
		return s, err
	}
	if flags.NArg() > 0 {
		return s, fmt.Errorf("unexpected argument %q", flags.Arg(0))
	}

	switch s.mode {
	case modeDoq, modeH3:
		if len(s.listen) == 0 || s.cert == "" || s.key == "" || s.upstream == "" {
			return s, errors.New("a server needs -listen, -cert, -key and -upstream")
		}
	case modeClientDoq:
		if s.server == "" || s.ca == "" {
			return s, errors.New("client-doq needs -server and -ca")
		}
	case modeClientH3:
		if s.url == "" || s.ca == "" {
			return s, errors.New("client-h3 needs -url and -ca")
		}
	default:
		return s, fmt.Errorf("unknown -mode %q", s.mode)
	}

	if s.mode == modeDoq {
		s.closeCode, s.resetCode = doqNoError, doqRequestCancelled
	} else {
		s.closeCode, s.resetCode = h3NoError, h3RequestRejected
	}
	if closeCode != nil {
		s.closeCode = *closeCode
	}
	if resetCode != nil {
		s.resetCode = *resetCode
	}
	if s.alpn == "" {
		s.alpn = map[string]string{modeDoq: "doq", modeClientDoq: "doq", modeH3: "h3", modeClientH3: "h3"}[s.mode]
	}
	return s, nil
}

func (f *faults) add(value string) error {
	if culprit := strings.TrimPrefix(value, "close-on="); culprit != value && culprit != "" {
		f.closeOn = strings.ToLower(strings.TrimSuffix(culprit, "."))
		return nil
	}
	name, number, hasNumber := strings.Cut(value, "=")
	count, err := strconv.Atoi(number)
	if hasNumber && (err != nil || count < 0) {
		return fmt.Errorf("-fault %s: %q is no count", name, number)
	}
	switch {
	case value == "silent":
		f.silent = true
	case value == "reset":
		f.reset = true
	case value == "wrong-id":
		f.wrongID = true
	case value == "short":
		f.short = true
	case name == "close-after" && hasNumber:
		f.closeAfter = count
	case name == "status" && hasNumber && count >= 100 && count <= 999:
		f.status = count
	default:
		return fmt.Errorf("unknown -fault %q", value)
	}
	return nil
}

// Reads a QUIC application error code, decimal or 0x hexadecimal.
func codeSetter(target **uint64) func(string) error {
	return func(value string) error {
		code, err := strconv.ParseUint(value, 0, 62)
		if err != nil {
			return fmt.Errorf("%q is no error code", value)
		}
		*target = &code
		return nil
	}
}
