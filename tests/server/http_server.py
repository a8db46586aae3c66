#!/usr/bin/env python3
"""HTTP server for the tests and benchmarks: serves a folder on 127.0.0.1 and misbehaves on request.

Usage: http_server.py ROOT [--idle SECONDS]

Binds 127.0.0.1 on a free port and prints only that port, on one line, to stdout. It exits after SECONDS
without a request (default 120) or when its stdin reaches end of file (the parent has gone).

Plain paths serve the files under ROOT (404 with a small page when missing). Paths starting with
/misbehave/<mode>/ misbehave:

  close-mid/<file>        announces the whole length, sends half, closes
  stall/<file>            sends half of the body, then nothing (until the client gives up)
  stall-headers/<any>     accepts the request and answers nothing
  no-length/<file>        no Content-Length; the end of the body is the end of the connection
  more/<file>             announces 100 bytes more than it sends
  fewer/<file>            announces 10 bytes fewer than it sends
  empty/<any>             200 with an empty body
  status/<code>/<size>    that status with an HTML error page of <size> bytes naming the status
  page200/<size>          200 with a "404 Not Found" HTML page of <size> bytes
  loop/<a-or-b>           302 to the other of a and b, for ever
  redirect/<file>         302 to /<file>
  trickle/<file>          the file in 64-byte pieces, one every 20 ms
  generate/<bytes>        <bytes> bytes of a fixed pattern
"""

import argparse
import http.server
import os
import sys
import threading
import time

STATUS_TEXT = {404: "404 Not Found", 500: "500 Internal Server Error", 403: "403 Forbidden"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "QuorvelTestServer"
    sys_version = ""

    def log_message(self, format, *args):  # stdout carries the port line only; stderr stays quiet too
        pass

    def do_GET(self):
        self.server.touch()
        path = self.path.split("?", 1)[0]
        if path.startswith("/misbehave/"):
            rest = path[len("/misbehave/"):]
            mode, _, arg = rest.partition("/")
            handler = getattr(self, "mode_" + mode.replace("-", "_"), None)
            if handler is None:
                return self.send_page(400, 100)
            return handler(arg)
        return self.serve_file(path.lstrip("/"))

    def read_file(self, relative):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def headers_for(self, status, length, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def serve_file(self, relative, announce=lambda size: size, send=None):
        full = self.read_file(relative)
        if full is None:
            return self.send_page(404, 200)
        size = os.path.getsize(full)
        self.headers_for(200, announce(size))
        self.wfile.flush()
        with open(full, "rb") as f:
            limit = size if send is None else send(size)
            if send is None:
                offset = 0
                while offset < limit:  # sendfile: the benchmark's bodies are large
                    sent = os.sendfile(self.connection.fileno(), f.fileno(), offset, limit - offset)
                    if sent == 0:
                        break
                    offset += sent
            else:
                self.wfile.write(f.read(limit))
                self.wfile.flush()
        return size

    def send_page(self, status, size):
        text = STATUS_TEXT.get(status, "%d Error" % status)
        page = ("<html><head><title>%s</title></head><body><h1>%s</h1>" % (text, text)).encode()
        tail = b"</body></html>\n"
        body = (page + b"x" * max(0, size - len(page) - len(tail)) + tail)[:max(size, 0)]
        self.headers_for(status, len(body), "text/html")
        self.wfile.write(body)

    def hold(self, seconds=60):
        """Keeps the connection open and silent until the client leaves or the time is up."""
        self.connection.settimeout(0.2)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if self.connection.recv(1) == b"":
                    return
            except TimeoutError:
                continue
            except OSError:
                return

    def mode_close_mid(self, arg):
        self.serve_file(arg, send=lambda size: size // 2)
        self.close_connection = True

    def mode_stall(self, arg):
        self.serve_file(arg, send=lambda size: size // 2)
        self.hold()

    def mode_stall_headers(self, arg):
        self.hold()

    def mode_no_length(self, arg):
        self.serve_file(arg, announce=lambda size: None)

    def mode_more(self, arg):
        self.serve_file(arg, announce=lambda size: size + 100)

    def mode_fewer(self, arg):
        self.serve_file(arg, announce=lambda size: max(0, size - 10), send=lambda size: size)

    def mode_empty(self, arg):
        self.headers_for(200, 0)

    def mode_status(self, arg):
        code, _, size = arg.partition("/")
        self.send_page(int(code), int(size or "200"))

    def mode_page200(self, arg):
        text = b"<html><head><title>404 Not Found</title></head><body>404 Not Found</body></html>"
        size = int(arg or "200")
        body = (text + b" " * max(0, size - len(text)))[:size]
        self.headers_for(200, len(body), "text/html")
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def mode_loop(self, arg):
        self.redirect("/misbehave/loop/" + ("b" if arg == "a" else "a"))

    def mode_redirect(self, arg):
        self.redirect("/" + arg)

    def mode_trickle(self, arg):
        full = self.read_file(arg)
        if full is None:
            return self.send_page(404, 200)
        with open(full, "rb") as f:
            data = f.read()
        self.headers_for(200, len(data))
        for i in range(0, len(data), 64):
            self.wfile.write(data[i:i + 64])
            self.wfile.flush()
            self.server.touch()
            time.sleep(0.02)

    def mode_generate(self, arg):
        size = int(arg)
        self.headers_for(200, size)
        block = bytes(range(256)) * 4096
        left = size
        while left > 0:
            n = min(left, len(block))
            self.wfile.write(block[:n])
            left -= n


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, root, idle):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.idle = idle
        self.last = time.monotonic()

    def touch(self):
        self.last = time.monotonic()

    def handle_error(self, request, client_address):
        pass  # a client that leaves in the middle is what the tests do on purpose


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--idle", type=float, default=120.0)
    args = parser.parse_args()

    server = Server(args.root, args.idle)
    print(server.server_address[1], flush=True)

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    def watch_idle():
        while time.monotonic() - server.last < server.idle:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=watch_idle, daemon=True).start()
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
