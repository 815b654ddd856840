#!/usr/bin/env python3
"""A DNS over HTTPS server for the tests that speaks HTTP/2 only (ALPN "h2"),
on the h2 package (Debian's python3-h2), and can drop requests the ways a
real server does.

Each connection accepted is appended to the record file as the line
"connection", and every request it answers, before the answer, as these
lines:
  request GET <path> HTTP/2
  alpn h2
  query <the message of the "dns" key in hexadecimal, or nothing>
  header <name>: <value>     one for each header but the pseudo-headers
  end

Each query is forwarded over UDP to the upstream and its reply sent back
with status 200. On every connection:
  --goaway-after N    N requests are answered; at the next one the server sends
                      GOAWAY naming the last stream answered, answers nothing
                      more, and closes the connection
  --close-after N     N requests are answered; at the next one the server
                      closes the connection without a word
  --cut-after N       N requests are answered; the next ones get the headers
                      of their answers alone, and once no request has come
                      for 0.1 s the connection closes
  --reset-on NAME     a request whose query asks for NAME has its stream reset
                      with INTERNAL_ERROR; the others are answered
  --goaway-on NAME    at a request whose query asks for NAME the server sends
                      GOAWAY with INTERNAL_ERROR naming that request's stream
                      as the last one, answers nothing more, and closes the
                      connection; those before it were answered
  --close-on NAME     at a request whose query asks for NAME the server
                      closes the connection without a word; those before it
                      were answered

It writes "listening" to standard error once it accepts connections and ends
when its parent process is gone.
"""

import socket
import ssl
import sys
import threading
import urllib.parse

import h2.config
import h2.connection
import h2.errors
import h2.events

from doh_server_common import (argument_parser, decode_base64url, end_with_parent, forward, host_name,
                               question_name, upstream_address)


class Server:
    def __init__(self, arguments, context):
        self.arguments = arguments
        self.context = context
        self.upstream = upstream_address(arguments.upstream)
        self.lock = threading.Lock()

    def record(self, lines):
        with self.lock, open(self.arguments.record, "a", encoding="utf-8") as record:
            record.write("".join(line + "\n" for line in lines))

    def forward(self, query):
        return forward(self.upstream, query)

    def serve_forever(self, listener):
        while True:
            connection, _ = listener.accept()
            self.record(["connection"])
            threading.Thread(target=self.serve_connection, args=(connection,), daemon=True).start()

    def serve_connection(self, connection):
        try:
            with self.context.wrap_socket(connection, server_side=True) as tls:
                if tls.selected_alpn_protocol() == "h2":
                    self.serve_http2(tls)
        except (ssl.SSLError, OSError):
            pass

    def serve_http2(self, tls):
        session = h2.connection.H2Connection(
            config=h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        session.initiate_connection()
        tls.sendall(session.data_to_send())
        answered = 0
        last_answered = 0
        cutting = False
        while True:
            try:
                data = tls.recv(65535)
            except socket.timeout:
                # No more requests to cut short have come for a while.
                self.close_after_client(tls)
                return
            if not data:
                return
            for event in session.receive_data(data):
                if isinstance(event, h2.events.ConnectionTerminated):
                    tls.sendall(session.data_to_send())
                    return
                if not isinstance(event, h2.events.RequestReceived):
                    continue
                name = question_name(self.query_of(event)[1])
                if name is not None and name == self.arguments.reset_on:
                    # What a server whose handling of the request failed
                    # sends; REFUSED_STREAM would tell the client the request
                    # was never processed, which libcurl retries by itself.
                    session.reset_stream(event.stream_id, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
                    continue
                if name is not None and name == self.arguments.goaway_on:
                    # A connection error as a server ends one: GOAWAY naming
                    # the stream it acted on last, so that the requests after
                    # it may be sent again, then the connection closes.
                    session.close_connection(error_code=h2.errors.ErrorCodes.INTERNAL_ERROR,
                                             last_stream_id=event.stream_id)
                    tls.sendall(session.data_to_send())
                    self.close_after_client(tls)
                    return
                if name is not None and name == self.arguments.close_on:
                    # As a server whose worker dies on the request.
                    tls.sendall(session.data_to_send())
                    self.close_after_client(tls)
                    return
                if self.arguments.goaway_after is not None and answered >= self.arguments.goaway_after:
                    session.close_connection(last_stream_id=last_answered)
                    tls.sendall(session.data_to_send())
                    self.close_after_client(tls)
                    return
                if self.arguments.close_after is not None and answered >= self.arguments.close_after:
                    tls.sendall(session.data_to_send())
                    self.close_after_client(tls)
                    return
                if self.arguments.cut_after is not None and answered >= self.arguments.cut_after:
                    session.send_headers(event.stream_id, [(":status", "200"), ("content-length", "512")])
                    if not cutting:
                        cutting = True
                        tls.settimeout(0.1)
                    continue
                self.answer(session, event)
                answered += 1
                last_answered = event.stream_id
            tls.sendall(session.data_to_send())

    @staticmethod
    def query_of(event):
        """The path of the request and the message of its "dns" key, or None."""
        path = dict(event.headers).get(":path", "")
        keys = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query, keep_blank_values=True)
        return path, (decode_base64url(keys["dns"][0]) if "dns" in keys else None)

    def answer(self, session, event):
        path, query = self.query_of(event)
        lines = ["request %s %s HTTP/2" % (dict(event.headers).get(":method", ""), path),
                 "alpn h2",
                 "query " + (query.hex() if query is not None else "")]
        lines += ["header %s: %s" % header for header in event.headers if not header[0].startswith(":")]
        self.record(lines + ["end"])

        reply = self.forward(query) if query is not None else None
        if reply is None:
            session.send_headers(event.stream_id, [(":status", "502"), ("content-length", "0")], end_stream=True)
            return
        session.send_headers(event.stream_id, [(":status", "200"), ("content-type", "application/dns-message"),
                                               ("content-length", str(len(reply)))])
        session.send_data(event.stream_id, reply, end_stream=True)

    @staticmethod
    def close_after_client(tls):
        # Closed for writing first, and read until the client closes too, so
        # that what was sent arrives rather than being cut off by a reset.
        tls.settimeout(2)
        try:
            tls.shutdown(socket.SHUT_WR)
            while tls.recv(65535):
                pass
        except (ssl.SSLError, OSError):
            pass


def main():
    parser = argument_parser()
    parser.add_argument("--goaway-after", type=int)
    parser.add_argument("--close-after", type=int)
    parser.add_argument("--cut-after", type=int)
    parser.add_argument("--reset-on", type=host_name)
    parser.add_argument("--goaway-on", type=host_name)
    parser.add_argument("--close-on", type=host_name)
    arguments = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    context.set_alpn_protocols(["h2"])

    listener = socket.socket(socket.AF_INET6 if ":" in arguments.host else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((arguments.host, arguments.port))
    listener.listen(128)
    end_with_parent()
    sys.stderr.write("listening\n")
    sys.stderr.flush()
    Server(arguments, context).serve_forever(listener)


if __name__ == "__main__":
    main()
