"""Runs shell commands for the test program in its sandbox; host.h is the other end.

A connection brings one command, ended by a NUL, and gets its standard output, a NUL and its exit status.
When the test closes its side, the command and its children are killed. The agent goes into the background
once it listens, and ends with the sandbox.
"""

import contextlib
import os
import signal
import socket
import subprocess
import threading
import time

ADDRESS = ("127.255.255.254", 64999)


def kill_group(group):
    """Returns when the last member is gone, and with it the ports that the group held."""
    with contextlib.suppress(ProcessLookupError):
        for _ in range(1000):
            os.killpg(group, signal.SIGKILL)
            time.sleep(0.005)


def serve(connection):
    command = b""
    while not command.endswith(b"\0"):
        piece = connection.recv(65536)
        if not piece:
            return
        command += piece
    process = subprocess.Popen(["bash", "-o", "pipefail", "-c", command[:-1]], stdin=subprocess.DEVNULL,
                               stdout=connection, start_new_session=True)

    def kill_on_close():
        with contextlib.suppress(OSError):
            connection.recv(1)
        process.kill()

    threading.Thread(target=kill_on_close, daemon=True).start()
    status = process.wait()
    kill_group(process.pid)
    with contextlib.suppress(OSError):
        connection.sendall(b"\0%d" % status)
        connection.shutdown(socket.SHUT_WR)


listener = socket.create_server(ADDRESS)
if os.fork() == 0:
    while True:
        threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
