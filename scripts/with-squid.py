#!/usr/bin/env python3
"""Runs a command beside a squid proxy of its own on loopback, and stops the proxy when the
command ends. The proxy forwards every request to the loopback server on the given origin
port whatever host the request names, so that nothing is resolved and nothing leaves the
machine. The command finds the proxy's port in VARNOW_SQUID_PORT. Usage:

    with-squid.py ORIGIN_PORT -- COMMAND...

The proxy's configuration, logs and pid file live in a temporary folder removed at the end;
squid's own output goes to cache.log there and is printed when the command fails."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import server_process

START_LIMIT = 20  # seconds squid may take to listen
SQUID_USER = "proxy"  # whom squid becomes when started as root
# Where Debian puts it; /usr/sbin is not on every user's PATH.
SQUID = shutil.which("squid") or "/usr/sbin/squid"

CONFIG = """\
http_port 127.0.0.1:{port}
visible_hostname varnow-test
pid_filename {folder}/squid.pid
cache_log {folder}/cache.log
access_log {folder}/access.log
cache_store_log none
coredump_dir {folder}
cache deny all
dns_nameservers 127.0.0.1
cache_peer 127.0.0.1 parent {origin} 0 no-query no-digest originserver name=origin
never_direct allow all
http_access allow all
shutdown_lifetime 0 seconds
pinger_enable off
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def prepare_folder(folder):
    # Started as root, squid works as SQUID_USER, who must write its files.
    if os.getuid() == 0:
        entry = pwd.getpwnam(SQUID_USER)
        os.chown(folder, entry.pw_uid, entry.pw_gid)


def start_squid(folder, origin):
    port = free_port()
    config = os.path.join(folder, "squid.conf")
    with open(config, "w") as out:
        out.write(CONFIG.format(port=port, folder=folder, origin=origin))
    squid = subprocess.Popen(
        [SQUID, "-N", "-f", config],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(folder, "stderr.log"), "w"),
        start_new_session=True,
    )
    deadline = time.monotonic() + START_LIMIT
    while not listening(port):
        if squid.poll() is not None or time.monotonic() > deadline:
            stop_squid(squid)
            return None, port
        time.sleep(0.05)
    return squid, port


def stop_squid(squid):
    server_process.stop(squid, signal.SIGINT)


def print_logs(folder):
    server_process.print_logs(folder, "squid", ("stderr.log", "cache.log", "access.log"))


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    origin, command = int(sys.argv[1]), sys.argv[3:]
    folder = tempfile.mkdtemp(prefix="varnow-squid-")
    try:
        prepare_folder(folder)
        began = time.monotonic()
        squid, port = start_squid(folder, origin)
        if not squid:
            print_logs(folder)
            sys.exit("squid did not start")
        print("squid listens on 127.0.0.1:%d after %.2f s" % (port, time.monotonic() - began))
        sys.stdout.flush()
        env = dict(os.environ, VARNOW_SQUID_PORT=str(port))
        sys.exit(
            server_process.run_beside(
                command, env, lambda: stop_squid(squid), lambda: print_logs(folder)
            )
        )
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
