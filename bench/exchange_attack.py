#!/usr/bin/env python3
"""Attacks an exchange server as an outside client would, for bench/exchange-bench.

Usage: exchange_attack.py BASE_URL BIG_DECK_ID IDLE_CONNECTIONS HOLD_SECONDS DATA_DIR DECK_ID

Sends a request whose bare LF hides a 256 MiB body, asks 20 times for a large deck
without reading, and opens idle connections from many loopback addresses. Then, kept
up while held: bodies holding a fake request head, 16 unauthenticated 32 MiB deck
bodies, slow bodies from many loopback addresses, pipelined requests never read, and
20 uploads of 31 MiB held one byte short of their end by the account "bench" (whose
session is made in DATA_DIR's database) to its deck DECK_ID. Prints "opened N" once
all are open, then holds them for HOLD_SECONDS, then "quota_inflight_refused N": how
many of the held uploads the server refused."""

import hashlib
import os
import secrets
import select
import socket
import sqlite3
import sys
import threading
import time
from urllib.parse import urlparse

url = urlparse(sys.argv[1])
host, port = url.hostname, url.port
big_deck, idle_count, hold = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
data_dir, deck = sys.argv[5], int(sys.argv[6])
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

stop = threading.Event()
kept = []


def quietly(work):
    def run():
        try:
            work()
        except OSError:
            pass
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


# Bodies holding what reads as a request head: only the body's length counts.
fake = b"GET /api/decks/%d HTTP/1.1\r\nHost: bench\r\n\r\n" % big_deck
for _ in range(16):
    s = connect()
    body = fake * 100
    s.sendall(b"POST /api/decks/search HTTP/1.1\r\nHost: bench\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    kept.append(s)


# Decks of 32 MiB from nobody signed in: refused by their head.
def big_deck_body():
    s = connect()
    kept.append(s)
    s.settimeout(10)
    s.sendall(b"POST /api/decks HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
              b"Content-Length: 33554432\r\n\r\n")
    chunk = b"{" * (1 << 20)
    for _ in range(32):
        s.sendall(chunk)


for _ in range(16):
    quietly(big_deck_body)


# Slow bodies, a byte a second, from many addresses.
def slow_bodies():
    slow = []
    for n in range(200):
        s = connect("127.0.%d.%d" % (100 + n // 250, 1 + n % 250))
        s.sendall(b"POST /api/decks/search HTTP/1.1\r\nHost: bench\r\nContent-Length: 60000\r\n\r\n")
        slow.append(s)
    kept.extend(slow)
    while not stop.is_set():
        for s in slow:
            try:
                s.send(b"x")
            except OSError:
                pass
        stop.wait(1)


quietly(slow_bodies)

# Requests pipelined, their answers never read.
for _ in range(16):
    s = connect()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    try:
        s.send(b"GET /api/decks/%d HTTP/1.1\r\nHost: bench\r\n\r\n" % big_deck * 2000)
    except OSError:
        pass
    kept.append(s)

# Uploads held one byte short of their end: each counts against the quota while it lasts.
token = secrets.token_urlsafe(32)
with sqlite3.connect(os.path.join(data_dir, "exchange.sqlite"), timeout=30) as db:
    db.execute("INSERT INTO sessions (hash, account, expires) VALUES (?, 'bench', ?)",
               (hashlib.sha256(token.encode()).digest(), int(time.time()) + 3600))
boundary = b"attack-boundary"
content = b"q" * (31 << 20)
upload = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="file"; filename="'
          + b"0" * 31 + b'9-held.bin"\r\nContent-Type: application/octet-stream\r\n\r\n' + content
          + b"\r\n--" + boundary + b"--\r\n")
held = []


def held_upload():
    s = connect()
    held.append(s)
    s.settimeout(hold + 60)
    s.sendall(b"POST /api/decks/%d/assets HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer %s\r\n"
              b"Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n"
              % (deck, token.encode(), boundary, len(upload)))
    s.sendall(upload[:-1])


uploads = [quietly(held_upload) for _ in range(20)]

print("opened", len(idle), flush=True)
time.sleep(hold)
stop.set()
refused = 0
for s in held:
    s.setblocking(False)
    try:
        if s.recv(12).startswith(b"HTTP/1.1 413"):
            refused += 1
    except OSError:
        pass
print("quota_inflight_refused", refused, flush=True)
