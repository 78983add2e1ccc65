#!/usr/bin/env python3
"""Runs a command beside an nginx of its own on loopback that answers every request with
407 and Proxy-Authenticate: Negotiate and NTLM, as a portal or anyone on the path of a
plain-HTTP request could. The command finds its port in VARNOW_NGINX_PORT and its access log
(one line per request) in VARNOW_NGINX_ACCESS_LOG. Usage:

    with-nginx-sign-in.py -- COMMAND...

The configuration and logs live in a temporary folder removed at the end; they are printed
when the command fails."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402

# Where Debian puts it; /usr/sbin is not on every user's PATH.
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """\
daemon off;
master_process off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {folder}/access.log;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    server {{
        listen 127.0.0.1:{port};
        location / {{
            add_header Proxy-Authenticate Negotiate always;
            add_header Proxy-Authenticate NTLM always;
            return 407;
        }}
    }}
}}
"""


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit(__doc__)
    command = sys.argv[2:]
    folder = tempfile.mkdtemp(prefix="varnow-nginx-")
    try:
        port = loopback.free_port()
        config = os.path.join(folder, "nginx.conf")
        with open(config, "w") as out:
            out.write(CONFIG.format(port=port, folder=folder))
        began = time.monotonic()
        nginx = loopback.start(
            [NGINX, "-c", config, "-p", folder], folder, lambda: loopback.listening(port)
        )
        if not nginx:
            loopback.print_logs("nginx", folder, ["error.log"])
            sys.exit("nginx did not start")
        print("nginx listens on 127.0.0.1:%d after %.2f s" % (port, time.monotonic() - began))
        sys.stdout.flush()
        env = dict(
            os.environ,
            VARNOW_NGINX_PORT=str(port),
            VARNOW_NGINX_ACCESS_LOG=os.path.join(folder, "access.log"),
        )
        result = loopback.run_beside(nginx, command, env)
        if result != 0:
            loopback.print_logs("nginx", folder, ["error.log", "access.log"])
        sys.exit(result)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
