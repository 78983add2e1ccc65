"""What the scripts that run a command beside a server of their own share: a free port on
loopback, the wait until the server listens, its stop, and its logs when the command fails."""

import os
import signal
import socket
import subprocess
import sys
import time

START_LIMIT = 20  # seconds a server may take to listen
COMMAND_LIMIT = 600  # seconds the command may run before the server stops anyway
STOP_LIMIT = 5  # seconds a server may take to end once told


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port, host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family) as probe:
        return probe.connect_ex((host, port)) == 0


def start(command, folder, ready, stop_signal=signal.SIGINT):
    """Starts command, its errors going to stderr.log in folder; the process once ready()
    says it listens, or None."""
    server = subprocess.Popen(
        command,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(folder, "stderr.log"), "w"),
        start_new_session=True,
    )
    deadline = time.monotonic() + START_LIMIT
    while not ready():
        if server.poll() is not None or time.monotonic() > deadline:
            stop(server, stop_signal)
            return None
        time.sleep(0.05)
    return server


def stop(server, stop_signal=signal.SIGINT):
    if server.poll() is None:
        server.send_signal(stop_signal)
        try:
            server.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def print_logs(name, folder, logs):
    for log in ("stderr.log",) + tuple(logs):
        path = os.path.join(folder, log)
        if os.path.exists(path):
            with open(path, errors="replace") as text:
                sys.stderr.write("--- %s %s\n%s" % (name, log, text.read()))


def run_beside(server, command, env, stop_signal=signal.SIGINT):
    """Runs command in env, then stops server; the command's exit code."""
    try:
        return subprocess.run(command, env=env, timeout=COMMAND_LIMIT).returncode
    except subprocess.TimeoutExpired:
        return 1
    finally:
        stop(server, stop_signal)
