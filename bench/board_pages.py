#!/usr/bin/env python3
"""Pages on the board's event stream: the board's CPU and the bytes each page
receives, on a market of many coins with trades going on.

Starts the market in a temporary directory and the board, both on loopback
free ports; creates the coins; opens the pages' event streams; then trades for
a bounded time while every page reads its stream, and prints the board's CPU
share and each page's bytes per second, beside what a page that fetched the
whole listing every second would have received. Stops both servers by their
PIDs. Asserts nothing.

Usage: bench/board_pages.py MARKET_BINARY BOARD_BINARY [--coins N] [--pages N]
       [--seconds N] [--trades-per-second N]
"""
import argparse
import http.client
import os
import random
import re
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    sys.exit(f"board_pages: {what} within {seconds} s")


class Market:
    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

    def get(self, target):
        self.connection.request("GET", target)
        answer = self.connection.getresponse()
        return answer.status, answer.read()


class Pages:
    """The pages' streams, read in one thread; counts each page's bytes."""

    def __init__(self, port, count):
        self.selector = selectors.DefaultSelector()
        self.received = [0] * count
        self.first_event = [False] * count
        self.lock = threading.Lock()
        self.stop = threading.Event()
        for page in range(count):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, page)
        self.buffers = [b""] * count
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        while not self.stop.is_set():
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    data = key.fileobj.recv(1 << 20)
                except BlockingIOError:
                    continue
                if not data:
                    self.selector.unregister(key.fileobj)
                    continue
                page = key.data
                with self.lock:
                    self.received[page] += len(data)
                    if not self.first_event[page]:
                        self.buffers[page] += data
                        # The whole market event has arrived once the first event's blank line has.
                        head_end = self.buffers[page].find(b"\r\n\r\n")
                        if head_end >= 0 and self.buffers[page].find(b"\n\n", head_end + 4) >= 0:
                            self.first_event[page] = True
                            self.buffers[page] = b""

    def totals(self):
        with self.lock:
            return list(self.received), all(self.first_event)

    def close(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def trade(market_port, coins, rate, seconds, counter):
    market = Market(market_port)
    market.get("/register_user?username=bench&password=bench")
    end = time.monotonic() + seconds
    step = 1.0 / rate
    next_at = time.monotonic()
    buy = True
    while time.monotonic() < end:
        coin = f"C{random.randrange(coins):05d}"
        action = "buy" if buy else "sell"
        status, _ = market.get(f"/{action}?abrv={coin}&username=bench&password=bench&amt=1")
        if status == 200:
            counter[0] += 1
        buy = not buy
        next_at += step
        time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("market")
    parser.add_argument("board")
    parser.add_argument("--coins", type=int, default=10000)
    parser.add_argument("--pages", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--trades-per-second", type=float, default=50)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="board_pages.")
    market_port = free_port()
    market_process = subprocess.Popen([os.path.abspath(args.market), str(market_port)], cwd=work,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    board_process = None
    pages = None
    try:
        market = None

        def market_up():
            nonlocal market
            try:
                market = Market(market_port)
                return market.get("/list_coins")[0] == 200
            except OSError:
                return False

        wait_for(market_up, 10, "the market did not start")
        for i in range(args.coins):
            market.get(f"/create?abrv=C{i:05d}&metadata=bench&value=100&amt=1000000")

        board_process = subprocess.Popen([args.board, "--port", "0", "--market", f"http://127.0.0.1:{market_port}"],
                                         stdout=subprocess.PIPE, text=True)
        board_port = int(re.search(r":(\d+)/ ", board_process.stdout.readline()).group(1))
        board = Market(board_port)
        wait_for(lambda: board.get("/api/market")[0] == 200, 10, "the board did not reach the market")
        listing_bytes = len(board.get("/api/market")[1])

        cpu_before_pages = cpu_seconds(board_process.pid)
        pages = Pages(board_port, args.pages)
        wait_for(lambda: pages.totals()[1], 60, "not every page got the whole market")
        first_bytes = sum(pages.totals()[0])
        cpu_for_first = cpu_seconds(board_process.pid) - cpu_before_pages

        trades = [0]
        received_before, _ = pages.totals()
        cpu_before = cpu_seconds(board_process.pid)
        started = time.monotonic()
        trade(market_port, args.coins, args.trades_per_second, args.seconds, trades)
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(board_process.pid) - cpu_before
        received_after, _ = pages.totals()
        per_page = [(after - before) / elapsed for before, after in zip(received_before, received_after)]

        print(f"market: {args.coins} coins, listing {listing_bytes} bytes; "
              f"{trades[0]} trades in {elapsed:.1f} s ({trades[0] / elapsed:.1f}/s)")
        print(f"{args.pages} pages: the whole market to all of them: {first_bytes} bytes, "
              f"{cpu_for_first:.2f} s of board CPU")
        print(f"while trading: board CPU {100 * cpu / elapsed:.1f} % of one core "
              f"({1000 * cpu / elapsed / args.pages:.2f} ms per second per page)")
        print(f"bytes per second per page: median {sorted(per_page)[len(per_page) // 2]:.0f}, "
              f"min {min(per_page):.0f}, max {max(per_page):.0f}")
        print(f"a page fetching the whole listing every second instead: {listing_bytes} bytes per second")
    finally:
        if pages:
            pages.close()
        for process in (board_process, market_process):
            if process:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
