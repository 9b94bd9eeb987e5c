#!/usr/bin/env python3
"""Pages on the board's event stream: the board's CPU and memory, the bytes
each page receives, and how long a new page waits for its first event, on a
market of many coins with trades going on.

Starts the market in a temporary directory and the board, both on loopback
free ports; creates the coins; opens the pages' event streams (raising this
process's open-files limit to its hard limit for them); then trades for a
bounded time while every page reads its stream, opens one more page and
times its first event, and prints the board's CPU share, its resident
memory and each page's bytes per second, beside what a page that fetched the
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
import resource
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


def raise_open_files(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(needed, soft)), hard))
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        sys.exit(f"board_pages: {needed} open files needed, the hard limit is {soft}")


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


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


class FirstEvent:
    """Finds the end of a stream's first event in the bytes as they come,
    keeping only the few last bytes: the head's blank line, then the event's."""

    def __init__(self):
        self.tail = b""
        self.head_done = False
        self.done = False

    def feed(self, data):
        text = self.tail + data
        if not self.head_done:
            at = text.find(b"\r\n\r\n")
            if at < 0:
                self.tail = text[-3:]
                return False
            self.head_done = True
            text = text[at + 4:]
        if text.find(b"\n\n") >= 0:
            self.done = True
        self.tail = text[-1:]
        return self.done


def open_page(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    return s


class Pages:
    """The pages' streams, read in one thread; counts each page's bytes."""

    def __init__(self, port, count):
        self.selector = selectors.DefaultSelector()
        self.received = [0] * count
        self.first = [FirstEvent() for _ in range(count)]
        self.waiting_for_first = count
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.read)
        self.thread.start()
        for page in range(count):
            s = open_page(port)
            s.setblocking(False)
            with self.lock:
                self.selector.register(s, selectors.EVENT_READ, page)

    def read(self):
        while not self.stop.is_set():
            with self.lock:
                empty = not self.selector.get_map()
            if empty:
                time.sleep(0.01)
                continue
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    data = key.fileobj.recv(1 << 20)
                except (BlockingIOError, ConnectionError):
                    continue
                page = key.data
                with self.lock:
                    if not data:
                        self.selector.unregister(key.fileobj)
                        continue
                    self.received[page] += len(data)
                    first = self.first[page]
                    if not first.done and first.feed(data):
                        self.waiting_for_first -= 1

    def totals(self):
        with self.lock:
            return list(self.received), self.waiting_for_first == 0

    def close(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def time_first_event(port, bound):
    """Seconds from a new page's connection to the end of its first event."""
    started = time.monotonic()
    s = open_page(port)
    s.settimeout(bound)
    first = FirstEvent()
    try:
        while not first.feed(s.recv(1 << 20)):
            pass
    finally:
        s.close()
    return time.monotonic() - started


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
    raise_open_files(args.pages + 256)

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

        idle_kib = status_kib(board_process.pid, "VmRSS")
        cpu_before_pages = cpu_seconds(board_process.pid)
        opened = time.monotonic()
        pages = Pages(board_port, args.pages)
        wait_for(lambda: pages.totals()[1], 600, "not every page got the whole market")
        all_first = time.monotonic() - opened
        first_bytes = sum(pages.totals()[0])
        cpu_for_first = cpu_seconds(board_process.pid) - cpu_before_pages

        trades = [0]
        received_before, _ = pages.totals()
        cpu_before = cpu_seconds(board_process.pid)
        started = time.monotonic()
        newcomer = []
        timer = threading.Timer(args.seconds / 2, lambda: newcomer.append(time_first_event(board_port, 60)))
        timer.start()
        trade(market_port, args.coins, args.trades_per_second, args.seconds, trades)
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(board_process.pid) - cpu_before
        received_after, _ = pages.totals()
        timer.join()
        resident_kib = status_kib(board_process.pid, "VmRSS")
        peak_kib = status_kib(board_process.pid, "VmHWM")
        per_page = [(after - before) / elapsed for before, after in zip(received_before, received_after)]

        print(f"market: {args.coins} coins, listing {listing_bytes} bytes; "
              f"{trades[0]} trades in {elapsed:.1f} s ({trades[0] / elapsed:.1f}/s)")
        print(f"{args.pages} pages: the whole market to all of them: {first_bytes} bytes "
              f"({first_bytes // args.pages} a page) in {all_first:.1f} s, {cpu_for_first:.2f} s of board CPU")
        print(f"board resident memory: {idle_kib // 1024} MiB before the pages, {resident_kib // 1024} MiB with "
              f"them, {peak_kib // 1024} MiB at the peak")
        if newcomer:
            print(f"a new page meanwhile waited {1000 * newcomer[0]:.0f} ms for its first event")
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
