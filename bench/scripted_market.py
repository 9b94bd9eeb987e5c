"""A scripted market for the board's benchmarks: on a loopback free port,
every GET is answered with the bytes a function gives, as JSON."""
import http.server
import socketserver
import threading


def start_market(next_body):
    """Serves next_body() to each request, on threads of its own; returns the server."""

    class Market(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = next_body()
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
    return market


def market_url(market):
    """The market's address as the board's --market takes it."""
    return f"http://127.0.0.1:{market.server_address[1]}"
