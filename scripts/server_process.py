"""What the test wrappers that run a server of their own beside a command share: ending the
server, and showing its logs when the command failed."""

import os
import subprocess
import sys

STOP_LIMIT = 5  # seconds a server may take to end once told
COMMAND_LIMIT = 600  # seconds the command may run before the server stops anyway


def stop(process, signal):
    """Tells the server to end with signal, and kills it when it has not after STOP_LIMIT."""
    if process.poll() is None:
        process.send_signal(signal)
        try:
            process.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def print_logs(folder, server, names):
    """Writes the server's log files in folder, those that exist, to stderr."""
    for name in names:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, errors="replace") as log:
                sys.stderr.write("--- " + server + " " + name + "\n" + log.read())


def run_beside(command, env, end_server, show_logs):
    """Runs command with env, then ends the server; shows its logs when the command
    failed. Returns the command's exit code."""
    try:
        result = subprocess.run(command, env=env, timeout=COMMAND_LIMIT).returncode
    except subprocess.TimeoutExpired:
        result = 1
    finally:
        end_server()
    if result != 0:
        show_logs()
    return result
