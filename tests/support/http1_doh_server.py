#!/usr/bin/env python3
"""A DNS over HTTPS server for the tests that speaks HTTP/1.1 only.

By default it offers nothing but "http/1.1" by ALPN, so a client that would
rather have HTTP/2 has to fall back. With "--offer-h2" it offers "h2" first:
a connection that settles on it is recorded as a request without a request
line and closed, which shows what the client offered. Connections are kept
alive between requests. Each connection accepted is appended to the record
file as the line "connection", and every request before it is answered, as
these lines:
  request <the request line>
  alpn <the protocol that ALPN settled on, or nothing>
  query <the message of the "dns" key in hexadecimal, or nothing>
  header <name>: <value>     one line for each, in the order they came
  end

Paths:
  /status/<code>       that status and an empty body (3xx with a Location)
  /oversized           status 200 and a body longer than any DNS message
  /wrong-identifier    the upstream's reply with its identifier set to 0x1234
  anything else        the "dns" query forwarded over UDP to the upstream,
                       its reply sent back with status 200

It writes "listening" to standard error once it accepts connections and ends
when its parent process is gone.
"""

import http.server
import socket
import ssl
import sys
import threading
import urllib.parse

from doh_server_common import argument_parser, decode_base64url, end_with_parent, forward, upstream_address


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        keys = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        query = decode_base64url(keys["dns"][0]) if "dns" in keys else None
        lines = ["request " + self.requestline,
                 "alpn " + (self.connection.selected_alpn_protocol() or ""),
                 "query " + (query.hex() if query is not None else "")]
        lines += ["header %s: %s" % header for header in self.headers.items()]
        self.server.record(lines + ["end"])

        if url.path.startswith("/status/"):
            code = int(url.path[len("/status/"):])
            self.send_response(code)
            if 300 <= code < 400:
                self.send_header("Location", "/dns-query?" + url.query)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/oversized":
            self.answer(bytes(70000))
            return
        if query is None:
            self.send_error(400, "no dns key")
            return
        reply = self.server.forward(query)
        if reply is None:
            self.send_error(502, "no reply from the upstream")
            return
        if url.path == "/wrong-identifier":
            reply = b"\x12\x34" + reply[2:]
        self.answer(reply)

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/dns-message")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, upstream, record_path):
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.address_family = family
        super().__init__(address, Handler)
        self.context = context
        self.upstream = upstream
        self.record_path = record_path
        self.lock = threading.Lock()

    def finish_request(self, request, client_address):
        self.record(["connection"])
        # Headers and body go in two writes, which must not wait for each
        # other's acknowledgement.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs on the connection's own thread, so that a
        # client that never finishes it holds up nobody else.
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        protocol = connection.selected_alpn_protocol()
        if protocol not in (None, "http/1.1"):
            self.record(["request ", "alpn " + protocol, "query ", "end"])
            connection.close()
            return
        super().finish_request(connection, client_address)

    def handle_error(self, request, client_address):
        pass

    def record(self, lines):
        with self.lock, open(self.record_path, "a", encoding="utf-8") as record:
            record.write("".join(line + "\n" for line in lines))

    def forward(self, query):
        return forward(self.upstream, query)


def main():
    parser = argument_parser()
    parser.add_argument("--offer-h2", action="store_true")
    arguments = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    context.set_alpn_protocols(["h2", "http/1.1"] if arguments.offer_h2 else ["http/1.1"])
    upstream = upstream_address(arguments.upstream)

    server = Server((arguments.host, arguments.port), context, upstream, arguments.record)
    end_with_parent()
    sys.stderr.write("listening\n")
    sys.stderr.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
