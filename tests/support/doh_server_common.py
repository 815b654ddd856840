"""What the DNS over HTTPS test servers share: the command line, the
upstream they forward to over UDP, the name a query asks for, and ending
with the test process."""

import argparse
import base64
import os
import socket
import threading


def decode_base64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def question_name(query):
    """The name of the query's first question in lowercase without the final
    dot ("host.example"), or None when there is no readable one."""
    if query is None or len(query) < 12 or query[4:6] == b"\0\0":
        return None
    labels = []
    at = 12
    while at < len(query):
        length = query[at]
        if length == 0:
            return b".".join(labels).decode("ascii", "replace").lower()
        # A compression pointer (or a length past 63) is no label of a query.
        if length > 63 or at + 1 + length > len(query):
            return None
        labels.append(query[at + 1:at + 1 + length])
        at += 1 + length
    return None


def host_name(text):
    """A name as question_name gives it, for an option naming a host."""
    return text.lower().rstrip(".")


def argument_parser():
    """The options every server takes; each adds its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--upstream", required=True, help="HOST:PORT of a DNS server over UDP")
    parser.add_argument("--record", required=True)
    return parser


def upstream_address(text):
    """("127.0.0.1", 5300) from "127.0.0.1:5300", ("::1", 53) from "[::1]:53"."""
    host, _, port = text.rpartition(":")
    return host.strip("[]"), int(port)


def forward(upstream, query):
    """The upstream's reply to the query over UDP, or None after 2 s."""
    host, port = upstream
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as connection:
        connection.settimeout(2)
        connection.sendto(query, (host, port))
        try:
            return connection.recv(65535)
        except socket.timeout:
            return None


def end_with_parent():
    """Ends the server once the process that started it is gone."""
    def watch():
        parent = os.getppid()
        while os.getppid() == parent:
            threading.Event().wait(0.5)
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()
