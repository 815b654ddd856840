#!/usr/bin/env python3
"""A DNS server for the tests over TCP, DNS over TLS or DNS over HTTPS
(HTTP/2 only, ALPN "h2", on Debian's python3-h2) that ends connections the
ways busy servers do. Each query is forwarded over UDP to the upstream and
its reply sent back; replies go in the order they come, not the queries'.

  --transport tcp|tls|https
  --one-slow-answer MS    each connection answers its first query only, the
                          reply's bytes one every MS ms (the 2-byte length,
                          or the HTTP/2 body, included), then the server
                          closes it cleanly (over HTTP/2 without GOAWAY, as
                          over TCP); the other queries on it go unanswered
  --close-waiting-after MS --while-open-over N
                          a connection on which nothing came or went for MS
                          ms, a query under way on it or not, is closed
                          cleanly (over HTTP/2 without GOAWAY) while more
                          than N connections are open

Each connection accepted is appended to the record file as the line
"connection", each one closed while waiting as "closed waiting". It writes
"listening" to standard error once it accepts connections and ends when its
parent process is gone.
"""

import asyncio
import socket
import ssl
import sys
import time

import h2.config
import h2.connection
import h2.events

from doh_server_common import argument_parser, decode_base64url, end_with_parent, upstream_address

import urllib.parse


class Upstream(asyncio.DatagramProtocol):
    """One query's exchange with the upstream over UDP."""

    def __init__(self):
        self.reply = asyncio.get_running_loop().create_future()

    def datagram_received(self, data, address):
        if not self.reply.done():
            self.reply.set_result(data)

    def error_received(self, error):
        if not self.reply.done():
            self.reply.set_result(None)


class Server:
    def __init__(self, arguments):
        self.arguments = arguments
        self.upstream = upstream_address(arguments.upstream)
        self.open = 0

    def record(self, line):
        with open(self.arguments.record, "a", encoding="utf-8") as record:
            record.write(line + "\n")

    async def forward(self, query):
        """The upstream's reply, or None after 3 s."""
        loop = asyncio.get_running_loop()
        transport, protocol = await loop.create_datagram_endpoint(Upstream, remote_addr=self.upstream)
        try:
            transport.sendto(query)
            return await asyncio.wait_for(protocol.reply, 3)
        except asyncio.TimeoutError:
            return None
        finally:
            transport.close()

    async def serve(self, reader, writer):
        self.open += 1
        self.record("connection")
        connection = Connection(self, reader, writer)
        try:
            await connection.run()
        except (ConnectionError, ssl.SSLError, OSError, asyncio.IncompleteReadError):
            pass
        finally:
            self.open -= 1
            connection.abandon()


class Connection:
    """One client connection: reads queries as they come and answers each as
    soon as the upstream has, while a watch ends it when it waits too long."""

    def __init__(self, server, reader, writer):
        self.server = server
        self.arguments = server.arguments
        self.reader = reader
        self.writer = writer
        self.last_traffic = time.monotonic()
        self.closing = False
        self.answered_one = False
        self.tasks = set()
        self.h2 = None

    async def run(self):
        if self.arguments.close_waiting_after is not None:
            self.spawn(self.watch())
        if self.arguments.transport == "https":
            self.h2 = h2.connection.H2Connection(
                config=h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
            self.h2.initiate_connection()
            self.flush()
        while True:
            data = await self.reader.read(65535)
            if not data:
                break
            if self.closing:
                continue
            self.last_traffic = time.monotonic()
            if self.h2 is None:
                self.take_frames(data)
            else:
                self.take_http2(data)
        self.closing = True
        self.writer.close()

    def spawn(self, work):
        task = asyncio.get_running_loop().create_task(work)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    def abandon(self):
        for task in list(self.tasks):
            task.cancel()

    # TCP and TLS: 2-byte lengths.
    buffer = b""

    def take_frames(self, data):
        self.buffer += data
        while len(self.buffer) >= 2:
            length = int.from_bytes(self.buffer[:2], "big")
            if len(self.buffer) < 2 + length:
                return
            query, self.buffer = self.buffer[2:2 + length], self.buffer[2 + length:]
            self.spawn(self.answer_frame(query))

    async def answer_frame(self, query):
        first = self.take_first()
        if first is False:
            return
        reply = await self.server.forward(query)
        if reply is None or self.closing:
            return
        frame = len(reply).to_bytes(2, "big") + reply
        if first:
            await self.trickle(frame)
            self.close()
            return
        self.send(frame)

    # HTTPS: HTTP/2 streams.
    def take_http2(self, data):
        for event in self.h2.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                self.spawn(self.answer_stream(event))
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.closing = True
        self.flush()

    async def answer_stream(self, event):
        first = self.take_first()
        if first is False:
            return
        path = dict(event.headers).get(":path", "")
        keys = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query, keep_blank_values=True)
        reply = await self.server.forward(decode_base64url(keys["dns"][0])) if "dns" in keys else None
        if self.closing:
            return
        if reply is None:
            self.h2.send_headers(event.stream_id, [(":status", "502"), ("content-length", "0")], end_stream=True)
            self.flush()
            return
        self.h2.send_headers(event.stream_id, [(":status", "200"), ("content-type", "application/dns-message"),
                                               ("content-length", str(len(reply)))])
        self.flush()
        if first:
            for at in range(len(reply)):
                await asyncio.sleep(self.arguments.one_slow_answer / 1000)
                self.h2.send_data(event.stream_id, reply[at:at + 1], end_stream=at + 1 == len(reply))
                self.flush()
                await self.writer.drain()
            self.close()
            return
        self.h2.send_data(event.stream_id, reply, end_stream=True)
        self.flush()

    # Both.
    def take_first(self):
        """True for the one query a connection answers slowly; False for one
        it leaves unanswered; None when every query is answered."""
        if self.arguments.one_slow_answer is None:
            return None
        if self.answered_one:
            return False
        self.answered_one = True
        return True

    def send(self, data):
        self.last_traffic = time.monotonic()
        self.writer.write(data)

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.send(data)

    async def trickle(self, data):
        for at in range(len(data)):
            await asyncio.sleep(self.arguments.one_slow_answer / 1000)
            self.send(data[at:at + 1])
            await self.writer.drain()

    async def watch(self):
        limit = self.arguments.close_waiting_after / 1000
        while not self.closing:
            await asyncio.sleep(limit / 4)
            if time.monotonic() - self.last_traffic >= limit and self.server.open > self.arguments.while_open_over:
                self.server.record("closed waiting")
                self.close()

    def close(self):
        """Ends the connection cleanly: a FIN (TCP) or close_notify (TLS).
        The reading goes on until the client closes too, so that the replies
        sent arrive rather than being cut off by a reset."""
        if self.closing:
            return
        self.closing = True
        loop = asyncio.get_running_loop()
        if self.arguments.transport == "tcp":
            self.writer.write_eof()
        else:
            # close_notify, then a FIN of the socket's own: the TLS layer
            # would wait for the client's close_notify first.
            self.writer.close()
            loop.call_later(0.005, self.shut_socket)
        loop.call_later(2, self.writer.transport.abort)

    def shut_socket(self):
        try:
            self.writer.get_extra_info("socket").shutdown(socket.SHUT_WR)
        except OSError:
            pass


async def main():
    parser = argument_parser()
    parser.add_argument("--transport", choices=["tcp", "tls", "https"], required=True)
    parser.add_argument("--one-slow-answer", type=int)
    parser.add_argument("--close-waiting-after", type=int)
    parser.add_argument("--while-open-over", type=int, default=0)
    arguments = parser.parse_args()

    context = None
    if arguments.transport != "tcp":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.cert, arguments.key)
        if arguments.transport == "https":
            context.set_alpn_protocols(["h2"])
    server = Server(arguments)
    listener = await asyncio.start_server(server.serve, arguments.host, arguments.port, ssl=context, backlog=256,
                                          reuse_address=True)
    end_with_parent()
    sys.stderr.write("listening\n")
    sys.stderr.flush()
    async with listener:
        await listener.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
