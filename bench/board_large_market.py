#!/usr/bin/env python3
"""The board before a very large market: its memory, its CPU, its pace of
polls and how long a new client waits while it takes in each listing.

Starts a scripted market (a listing of COINS coins, some 59 bytes each, that
changes every coin's stock at every request, or never with --quiet) and the
board, both on loopback free ports; then for SECONDS asks the board for its
page and a coin's history every 50 ms, one request at a time, and samples the
board's resident memory, while STREAMS pages read their event streams.
Prints the listing's size, the board's resident memory (at the end and at
its peak), its CPU time as a share of one core, the number of polls, the
slowest answer of each kind and the bytes each page read. Stops the board by
its PID. Asserts nothing.

Usage: bench/board_large_market.py BOARD_BINARY [--coins N] [--seconds N] [--streams N] [--quiet]
"""
import argparse
import http.client
import os
import re
import socket
import subprocess
import threading
import time

from scripted_market import market_url, start_market

DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def key(i):
    return DIGITS[i // 46656 % 36] + DIGITS[i // 1296 % 36] + DIGITS[i // 36 % 36] + DIGITS[i % 36]


def listing(coins, amount):
    return ("{" + ",".join(f'"{key(i)}":{{"Abrv":"{key(i)}","Value":{10 + i % 90},"Amount":{amount},"Timestamp":1}}'
                           for i in range(coins)) + "}\n").encode()


def status_mb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(field + r":\s+(\d+)", f.read()).group(1)) // 1024


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed_get(port, target):
    """Seconds until the answer came, or infinity when none came within a minute."""
    start = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("GET", target)
        connection.getresponse().read()
    except TimeoutError:
        return float("inf")
    finally:
        connection.close()
    return time.monotonic() - start


def read_stream(port, received, stop):
    """Reads one page's event stream until stop is set, counting its bytes in received."""
    page = socket.create_connection(("127.0.0.1", port))
    page.settimeout(0.5)
    page.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    while not stop.is_set():
        try:
            chunk = page.recv(1 << 20)
        except TimeoutError:
            continue
        if not chunk:
            break
        received[0] += len(chunk)
    page.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("board")
    parser.add_argument("--coins", type=int, default=1100000)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--streams", type=int, default=0, help="pages that read the event stream")
    parser.add_argument("--quiet", action="store_true", help="the market never changes")
    args = parser.parse_args()

    bodies = [listing(args.coins, 1)] if args.quiet else [listing(args.coins, 1), listing(args.coins, 2)]
    polls = [0]

    def next_body():
        body = bodies[polls[0] % len(bodies)]
        polls[0] += 1
        return body

    market = start_market(next_body)
    board = subprocess.Popen([args.board, "--port", "0", "--market", market_url(market)],
                             stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r":(\d+)/ ", board.stdout.readline()).group(1))
        stop = threading.Event()
        pages = [[0] for _ in range(args.streams)]
        readers = [threading.Thread(target=read_stream, args=(port, received, stop)) for received in pages]
        for reader in readers:
            reader.start()
        cpu_before = cpu_seconds(board.pid)
        start = time.monotonic()
        slowest = {"/": 0.0, "/api/history?abrv=0A00": 0.0}
        while time.monotonic() - start < args.seconds:
            for target in slowest:
                slowest[target] = max(slowest[target], timed_get(port, target))
            time.sleep(0.05)
        elapsed = time.monotonic() - start
        cpu = cpu_seconds(board.pid) - cpu_before
        stop.set()
        for reader in readers:
            reader.join()
        print(f"listing: {args.coins} coins, {len(bodies[0])} bytes{' (quiet)' if args.quiet else ''}")
        print(f"board resident memory: {status_mb(board.pid, 'VmRSS')} MB at the end, "
              f"{status_mb(board.pid, 'VmHWM')} MB at its peak")
        print(f"board CPU: {100 * cpu / elapsed:.0f} % of one core; polls in {elapsed:.0f} s: {polls[0]}")
        for target, seconds in slowest.items():
            print(f"slowest answer to {target}: {1000 * seconds:.0f} ms")
        if pages:
            print("bytes read by each page: " + ", ".join(str(received[0]) for received in pages))
    finally:
        board.terminate()
        try:
            board.wait(timeout=30)
        except subprocess.TimeoutExpired:
            print("the board did not stop within 30 s of SIGTERM")
            board.kill()
            board.wait()
        market.shutdown()


if __name__ == "__main__":
    main()
