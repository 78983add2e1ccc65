#!/usr/bin/env python3
"""A loopback HTTP server that stands in for the public-address services: reached as the
plug-in's proxy, it answers each service's host with a page in the shape that service
answers with, carrying the given address, and every other host with 404. It prints its port
on the first line of its output, logs each request line, and stops by itself after a time
limit. With --then, the pages carry another address from the second request on."""

import argparse
import http.server
import sys
import time

REQUEST_TIMEOUT = 5  # seconds a client may take to send its request

# Each service's content type and page; {0} stands for the address.
PAGES = {
    "api.ipify.org": ("text/plain", "{0}"),
    "checkip.dyndns.org": (
        "text/html",
        "<html><head><title>Current IP Check</title></head>"
        "<body>Current IP Address: {0}</body></html>\r\n",
    ),
    "ip.changeip.com": ("text/html", "{0}\n<!--IPADDR={0}-->\n"),
}


def make_handler(address, then):
    served = []

    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = REQUEST_TIMEOUT

        def do_GET(self):
            host = self.headers.get("Host", "").split(":")[0].lower()
            if host in PAGES:
                content_type, page = PAGES[host]
                shown = then if then and served else address
                served.append(host)
                self.answer(200, content_type, page.format(shown).encode())
            else:
                self.answer(404, "text/plain", b"Not Found")

        def answer(self, status, content_type, body):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            print("fixture:", format % args, file=sys.stderr, flush=True)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("address", help="the address each service's page carries")
    parser.add_argument("--then", help="the address from the second request on")
    parser.add_argument("--seconds", type=float, default=60, help="time limit (default 60)")
    args = parser.parse_args()

    server = http.server.HTTPServer(("127.0.0.1", 0), make_handler(args.address, args.then))
    server.timeout = 0.5  # how often the time limit is looked at while idle
    print(server.server_address[1], flush=True)
    deadline = time.monotonic() + args.seconds
    with server:
        while time.monotonic() < deadline:
            server.handle_request()


if __name__ == "__main__":
    main()
