#!/usr/bin/env python3
"""Slow clients of the board's listing relay: the board's memory while
clients that never read ask for a large listing that changes at every poll.

Starts a scripted market (a listing of COINS coins whose prices change at
each request) and the board, both on loopback free ports; opens CLIENTS
connections with small receive buffers that each ask for /api/market and
then read nothing for a bounded time; prints the board's resident memory
before and at its peak, and the status lines the clients got. Stops the board
by its PID. Asserts nothing.

Usage: bench/board_slow_clients.py BOARD_BINARY [--coins N] [--clients N] [--seconds N]
"""
import argparse
import re
import socket
import subprocess
import time

from scripted_market import market_url, start_market


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) // 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("board")
    parser.add_argument("--coins", type=int, default=90000)
    parser.add_argument("--clients", type=int, default=300)
    parser.add_argument("--seconds", type=int, default=15)
    args = parser.parse_args()

    polls = [0]

    def listing():
        polls[0] += 1
        return ("{" + ",".join(f'"C{i:05d}":{{"Abrv":"C{i:05d}","Value":{100 + polls[0]},"Amount":5,"Timestamp":1}}'
                               for i in range(args.coins)) + "}\n").encode()

    market = start_market(listing)
    board = subprocess.Popen([args.board, "--port", "0", "--market", market_url(market)],
                             stdout=subprocess.PIPE, text=True)
    clients = []
    try:
        port = int(re.search(r":(\d+)/ ", board.stdout.readline()).group(1))
        time.sleep(3)
        before = resident_mb(board.pid)
        for i in range(args.clients):
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.connect(("127.0.0.1", port))
            client.sendall(b"GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            clients.append(client)
            if i % 50 == 49:
                time.sleep(1)  # the listing changes meanwhile: later clients get later listings
        peak = before
        for _ in range(args.seconds):
            time.sleep(1)
            peak = max(peak, resident_mb(board.pid))
        statuses = {}
        for client in clients:
            client.settimeout(2)
            try:
                line = client.recv(64).split(b"\r\n")[0].decode()
            except OSError:
                line = "(nothing)"
            statuses[line] = statuses.get(line, 0) + 1
        print(f"listing of {args.coins} coins, {len(listing())} bytes; board resident memory {before} MB before "
              f"{args.clients} clients that do not read, {peak} MB at the peak; status lines: {statuses}")
    finally:
        for client in clients:
            client.close()
        board.terminate()
        board.wait(timeout=10)
        market.shutdown()


if __name__ == "__main__":
    main()
