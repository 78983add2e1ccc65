#!/usr/bin/env python3
"""Runs a command beside a squid proxy of its own on loopback, and stops the proxy when the
command ends. The proxy forwards every request to the command's origin server on loopback
whatever host the request names, so that nothing is resolved and nothing leaves the machine.
Both ports are free ones chosen here: the command finds the proxy's in VARNOW_SQUID_PORT and
is to serve the origin on VARNOW_ORIGIN_PORT.
Usage:

    with-squid.py -- COMMAND...

The proxy's configuration, logs and pid file live in a temporary folder removed at the end;
squid's own output goes to cache.log there and is printed when the command fails."""

import os
import pwd
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402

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


def prepare_folder(folder):
    # Started as root, squid works as SQUID_USER, who must write its files.
    if os.getuid() == 0:
        entry = pwd.getpwnam(SQUID_USER)
        os.chown(folder, entry.pw_uid, entry.pw_gid)


def start_squid(folder, origin):
    port = loopback.free_port()
    config = os.path.join(folder, "squid.conf")
    with open(config, "w") as out:
        out.write(CONFIG.format(port=port, folder=folder, origin=origin))
    ready = lambda: loopback.listening(port)  # noqa: E731
    return loopback.start([SQUID, "-N", "-f", config], folder, ready), port


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit(__doc__)
    command = sys.argv[2:]
    folder = tempfile.mkdtemp(prefix="varnow-squid-")
    try:
        prepare_folder(folder)
        origin = loopback.free_port()
        began = time.monotonic()
        squid, port = start_squid(folder, origin)
        if not squid:
            loopback.print_logs("squid", folder, ["cache.log", "access.log"])
            sys.exit("squid did not start")
        print("squid listens on 127.0.0.1:%d after %.2f s" % (port, time.monotonic() - began))
        sys.stdout.flush()
        env = dict(os.environ, VARNOW_SQUID_PORT=str(port), VARNOW_ORIGIN_PORT=str(origin))
        result = loopback.run_beside(squid, command, env)
        if result != 0:
            loopback.print_logs("squid", folder, ["cache.log", "access.log"])
        sys.exit(result)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
