#!/usr/bin/env python3
"""A crafted HTTP peer for the client's tests: answers each request by its
path from a table, one request per connection, and ends by itself.

  crafted_http.py ADDRESS PORT SECONDS
"""

import socket
import sys
import threading
import time

HOLD = 40  # seconds a held connection stays open without a byte
# "/slow": this many bytes in pieces with a pause between them, so that a
# download's progress can be watched.
SLOW_SIZE = 2000000
SLOW_PIECE = 100000
SLOW_PAUSE = 0.03
# "/echo": the request as the body, with whatever follows its blank line
# within this time.
ECHO_LINGER = 0.3

RESPONSES = {
    # No Content-Length: only the close ends the body.
    "/nolength": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nsome body", "close"),
    "/chunked": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hold"),
    "/gzip": (b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", "hold"),
    "/huge": (b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", "hold"),
    "/overcap": (b"HTTP/1.1 200 OK\r\nContent-Length: 134217729\r\n\r\n", "hold"),
    "/overflow": (b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", "hold"),
    "/inner404": (b"HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\nx", "hold"),
    "/nostatus": (b"<html>no status line</html>\r\n\r\n", "hold"),
    "/lower": (b"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", "hold"),
    "/empty": (b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "hold"),
    "/silent": (b"", "hold"),
}


def serve(connection):
    with connection:
        connection.settimeout(HOLD)
        request = b""
        try:
            while b"\r\n\r\n" not in request and len(request) < 8192:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
        except OSError:
            return
        parts = request.split(b" ")
        path = parts[1].decode("ascii", "replace") if len(parts) > 1 else ""
        try:
            if path == "/echo":
                connection.settimeout(ECHO_LINGER)
                try:
                    request += connection.recv(4096)
                except socket.timeout:
                    pass
                connection.settimeout(HOLD)
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(request) + request)
                connection.recv(1)
                return
            if path == "/slow":
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % SLOW_SIZE)
                for at in range(0, SLOW_SIZE, SLOW_PIECE):
                    time.sleep(SLOW_PAUSE)
                    connection.sendall(bytes((k * 7) & 0xFF for k in range(at, min(at + SLOW_PIECE, SLOW_SIZE))))
                connection.recv(1)
                return
            body, ending = RESPONSES.get(path, (b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "hold"))
            connection.sendall(body)
            if ending == "hold":
                connection.recv(1)
        except OSError:
            pass


def main():
    address, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(16)
    server.settimeout(0.5)
    end = time.time() + seconds
    while time.time() < end:
        try:
            connection, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    main()
