#!/usr/bin/env python3
"""Attacks an exchange server as an outside client would, for bench/exchange-bench.

Usage: exchange_attack.py BASE_URL BIG_DECK_ID IDLE_CONNECTIONS HOLD_SECONDS

Sends a request whose bare LF hides a 256 MiB body, asks 20 times for a large deck
without reading, and opens idle connections from many loopback addresses. Prints
"opened N" once all are open, then holds them for HOLD_SECONDS."""

import select
import socket
import sys
import time
from urllib.parse import urlparse

url = urlparse(sys.argv[1])
host, port = url.hostname, url.port
big_deck, idle_count, hold = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
PER_ADDRESS = 200


def connect(source="127.0.0.1"):
    s = socket.socket()
    s.bind((source, 0))
    s.connect((host, port))
    return s


# A body the guard would refuse by its length, were the length not hidden.
s = connect()
s.settimeout(5)
try:
    s.sendall(b"POST /api/decks/search HTTP/1.1\nContent-Length: 268435456\r\n\r\n")
    chunk = b"x" * (1 << 20)
    for _ in range(256):
        s.sendall(chunk)
except OSError:
    pass
s.close()

# Downloads nobody reads.
sleepers = []
for _ in range(20):
    s = connect()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /api/decks/%d HTTP/1.1\r\nHost: bench\r\n\r\n" % big_deck)
    sleepers.append(s)

# Connected all at once: a connect from a chosen source address now and then waits a
# second for a retried handshake, and these waits overlap.
idle = []
for i in range(idle_count):
    n = i // PER_ADDRESS
    s = socket.socket()
    s.bind(("127.0.%d.%d" % (1 + n // 250, 1 + n % 250), 0))
    s.setblocking(False)
    s.connect_ex((host, port))
    idle.append(s)
poller = select.poll()
for s in idle:
    poller.register(s, select.POLLOUT)
pending = {s.fileno() for s in idle}
deadline = time.time() + 60
while pending and time.time() < deadline:
    for fd, _ in poller.poll(1000):
        poller.unregister(fd)
        pending.discard(fd)
idle = [s for s in idle if s.fileno() not in pending and s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0]
print("opened", len(idle), flush=True)
time.sleep(hold)
