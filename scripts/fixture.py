#!/usr/bin/env python3
"""A loopback HTTP server that stands in for the public-address services: it answers
every GET with status 200 and the given body, prints its port on the first line of its
output, logs each request line, and stops by itself after a time limit."""

import argparse
import http.server
import sys
import time

REQUEST_TIMEOUT = 5  # seconds a client may take to send its request


def make_handler(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = REQUEST_TIMEOUT

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            print("fixture:", format % args, file=sys.stderr, flush=True)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("body", help="the text every GET gets back")
    parser.add_argument("--seconds", type=float, default=60, help="time limit (default 60)")
    args = parser.parse_args()

    server = http.server.HTTPServer(("127.0.0.1", 0), make_handler(args.body.encode()))
    server.timeout = 0.5  # how often the time limit is looked at while idle
    print(server.server_address[1], flush=True)
    deadline = time.monotonic() + args.seconds
    with server:
        while time.monotonic() < deadline:
            server.handle_request()


if __name__ == "__main__":
    main()
