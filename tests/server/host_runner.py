#!/usr/bin/env python3
"""Runs the build machine's helper programs (the test HTTP server, minisign) for tests that run under Wine.

A Windows program under Wine can start a Unix program, but gets none of its pipes and no exit code back; the
tests reach this runner over 127.0.0.1 instead (tests/server/host_process.cpp). scripts/build-windows.sh
starts it for the run and hands its address to the tests as QUORVEL_TEST_HOST_RUNNER="<port> <token>".

One program per connection. The client sends the token on a line, then the command as a JSON array of
strings; only the programs named with --allow are run. The runner answers each line the program writes to
its standard output as "line <text>", and its end as "exit <code>" (a signal: 128 + its number). The
program's standard input stays open while the connection does; when the client goes, the program is ended.

Usage: host_runner.py --token TOKEN --allow PROGRAM [--allow PROGRAM ...]   (prints its port)
"""

import argparse
import hmac
import json
import socket
import subprocess
import sys
import threading


def serve(connection, token, allowed):
    with connection:
        reader = connection.makefile("rb")
        given = reader.readline().rstrip(b"\n")
        if not hmac.compare_digest(given, token.encode()):
            return
        try:
            command = json.loads(reader.readline())
        except ValueError:
            return
        if (not isinstance(command, list) or not command or not all(isinstance(a, str) for a in command)
                or command[0] not in allowed):
            connection.sendall(b"exit 127\n")
            return
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def watch_client():
            # Whatever the client sends now, its end ends the program.
            while connection.recv(4096):
                pass
            process.kill()

        threading.Thread(target=watch_client, daemon=True).start()
        try:
            for line in process.stdout:
                connection.sendall(b"line " + line.rstrip(b"\n") + b"\n")
            code = process.wait()
            connection.sendall(b"exit %d\n" % (code if code >= 0 else 128 - code))
        except OSError:
            process.kill()
        process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token", required=True)
    parser.add_argument("--allow", action="append", default=[])
    args = parser.parse_args()
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, args.token, set(args.allow)), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
