#!/usr/bin/env python3
"""The board before a very large market: its memory, its CPU, its pace of
polls and how long a new client waits while it takes in each listing.

Starts a scripted market (a listing of COINS coins, some 59 bytes each, that
changes every coin's stock at every request, or never with --quiet) and the
board, both on loopback free ports; then for SECONDS asks the board for its
page and a coin's history every 50 ms, one request at a time, and samples the
board's resident memory. Prints the listing's size, the board's resident
memory (at the end and at its peak), its CPU time as a share of one core, the
number of polls, and the slowest answer of each kind. Stops the board by its
PID. Asserts nothing.

Usage: bench/board_large_market.py BOARD_BINARY [--coins N] [--seconds N] [--quiet]
"""
import argparse
import http.client
import http.server
import os
import re
import socketserver
import subprocess
import threading
import time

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("board")
    parser.add_argument("--coins", type=int, default=1100000)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--quiet", action="store_true", help="the market never changes")
    args = parser.parse_args()

    bodies = [listing(args.coins, 1)] if args.quiet else [listing(args.coins, 1), listing(args.coins, 2)]
    polls = [0]

    class Market(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = bodies[polls[0] % len(bodies)]
            polls[0] += 1
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the board stopped during a poll

        def log_message(self, *_):
            pass

    market = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Market)
    market.daemon_threads = True
    threading.Thread(target=market.serve_forever, daemon=True).start()
    board = subprocess.Popen([args.board, "--port", "0", "--market", f"http://127.0.0.1:{market.server_address[1]}"],
                             stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r":(\d+)/ ", board.stdout.readline()).group(1))
        cpu_before = cpu_seconds(board.pid)
        start = time.monotonic()
        slowest = {"/": 0.0, "/api/history?abrv=0A00": 0.0}
        while time.monotonic() - start < args.seconds:
            for target in slowest:
                slowest[target] = max(slowest[target], timed_get(port, target))
            time.sleep(0.05)
        elapsed = time.monotonic() - start
        cpu = cpu_seconds(board.pid) - cpu_before
        print(f"listing: {args.coins} coins, {len(bodies[0])} bytes{' (quiet)' if args.quiet else ''}")
        print(f"board resident memory: {status_mb(board.pid, 'VmRSS')} MB at the end, "
              f"{status_mb(board.pid, 'VmHWM')} MB at its peak")
        print(f"board CPU: {100 * cpu / elapsed:.0f} % of one core; polls in {elapsed:.0f} s: {polls[0]}")
        for target, seconds in slowest.items():
            print(f"slowest answer to {target}: {1000 * seconds:.0f} ms")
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
