#!/usr/bin/env python3
"""Runs a command against real web servers that stand in for the lookup services by name:
an nginx of its own answering on 127.0.0.1 to 127.0.0.3 port 80 with an IPv4 address and,
unless --no-ipv6, on [::1]:80 with an IPv6 address. The names come from a hosts file of its
own, bind-mounted over /etc/hosts in a mount namespace of the command's alone: the
machine's /etc/hosts is never changed. Usage:

    with-nginx.py [--no-ipv6] -- COMMAND...

The command runs in the caller's network namespace, where Wine's server opens the sockets
of every Wine process; run the whole test run in a namespace of its own (unshare -n) so that
port 80 is free. No proxy is set for the command: it reaches the servers directly.
Needs root (the mount namespace); without it, says so and ends with 77, a skipped test."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402

SKIPPED = 77
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
IPV4_ANSWER = "203.0.113.7"
IPV6_ANSWER = "2001:db8::7"

# api.ipify.org has both families here, as a name may; api6.ipify.org has an IPv6 address
# alone. Asked for IPv4, glibc gives "::1" as 127.0.0.1: the IPv4 server listens there too,
# so that a GET of api6.ipify.org that lets WinHTTP pick the family gets the IPv4 answer.
HOSTS = """\
127.0.0.1 localhost
::1 localhost
127.0.0.2 api.ipify.org
::1 api.ipify.org
127.0.0.3 checkip.dyndns.org
127.0.0.3 ip.changeip.com
::1 api6.ipify.org
"""

CONFIG = """\
daemon off;
master_process off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {folder}/access.log;
    client_body_temp_path {folder};
    proxy_temp_path {folder};
    fastcgi_temp_path {folder};
    uwsgi_temp_path {folder};
    scgi_temp_path {folder};
    default_type text/plain;
    server {{
        listen 127.0.0.1:80;
        listen 127.0.0.2:80;
        listen 127.0.0.3:80;
        location / {{ return 200 "{ipv4}"; }}
    }}
    {ipv6_server}
}}
"""

IPV6_SERVER = """server {{
        listen [::1]:80 ipv6only=on;
        location / {{ return 200 "{ipv6}"; }}
    }}"""


def start_nginx(folder, ipv6):
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as out:
        server = IPV6_SERVER.format(ipv6=IPV6_ANSWER) if ipv6 else ""
        out.write(CONFIG.format(folder=folder, ipv4=IPV4_ANSWER, ipv6_server=server))
    return loopback.start(
        [NGINX, "-c", config, "-p", folder],
        folder,
        lambda: loopback.listening(80, "127.0.0.2") and (not ipv6 or loopback.listening(80, "::1")),
        signal.SIGTERM,
    )


def print_logs(folder):
    loopback.print_logs("nginx", folder, ["error.log", "access.log"])


def run_inside(ipv6, command):
    """In the mount namespace: the hosts file, the servers, the command."""
    folder = tempfile.mkdtemp(prefix="varnow-nginx-")
    try:
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as out:
            out.write(HOSTS)
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        nginx = start_nginx(folder, ipv6)
        if not nginx:
            print_logs(folder)
            sys.exit("nginx did not start (port 80 taken? run in a network namespace)")
        print("nginx answers on 127.0.0.1-3:80" + (" and [::1]:80" if ipv6 else ""))
        sys.stdout.flush()
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy")}
        result = loopback.run_beside(nginx, command, env, signal.SIGTERM)
        if result != 0:
            print_logs(folder)
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    args = sys.argv[1:]
    ipv6 = "--no-ipv6" not in args[:1]
    if not ipv6:
        args = args[1:]
    if len(args) < 2 or args[0] != "--":
        sys.exit(__doc__)
    command = args[1:]
    if os.environ.get("VARNOW_NGINX_INSIDE") == "1":
        sys.exit(run_inside(ipv6, command))
    if os.getuid() != 0 or not shutil.which("unshare") or not os.path.exists(NGINX):
        print("skipped: needs root, unshare and nginx (scripts/install-deps.sh)")
        sys.exit(SKIPPED)
    # A mount namespace of its own, mounts not shared back: the bind mount ends with it.
    inner = ["unshare", "--mount", "--propagation", "private", sys.executable, __file__]
    inner += ([] if ipv6 else ["--no-ipv6"]) + ["--"] + command
    sys.exit(subprocess.run(inner, env=dict(os.environ, VARNOW_NGINX_INSIDE="1")).returncode)


if __name__ == "__main__":
    main()
