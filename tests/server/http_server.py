#!/usr/bin/env python3
"""HTTP server for the tests and benchmarks: serves a folder on 127.0.0.1 and misbehaves on request.

Usage: http_server.py ROOT [--idle SECONDS] [--tls FOLDER]

Binds 127.0.0.1 on a free port and prints only that port, on one line, to stdout. With --tls it speaks
HTTPS with a certificate for 127.0.0.1 made for this run in FOLDER (cert.pem, for SSL_CERT_FILE). It exits after SECONDS
without a request (default 120) or when its stdin reaches end of file (the parent has gone).

Connections are kept alive (HTTP/1.1) wherever the length of the answer is known.

Plain paths serve the files under ROOT (404 with a small page when missing), with an ETag and a
Last-Modified date, "Accept-Ranges: bytes", and Range/If-Range honoured. A request whose If-None-Match
names the file's ETag (or "*"), or, without If-None-Match, whose If-Modified-Since is not older than the
file, gets 304 Not Modified with the validators and no body. Query parameters of a plain path change that:

  cut=N                   close the connection after N bytes of the body
  unavailable=N           answer 503 (with a small page) instead of the file
  retry-after=S           send "Retry-After: S" with every 503
  once=1                  cut or 503 only the first request for this path and query (by default every one)
  validator=etag|date|none  which validators to name (default both)
  ranges=no|ignore        no: no Accept-Ranges and Range ignored; ignore: Accept-Ranges but the whole
                          body with 200 whatever Range asks
  etag=changing           a different ETag on every request (the file was replaced meanwhile)
  conditional=ignore      never 304: the whole file whatever the request's validators

GET /stats answers, as text, "connections C requests R bytes B bodies N notmodified M": the connections
accepted before the one asking, the requests served, the body bytes sent, the answers that carried a
body and the 304 answers (/stats not counted).

Paths starting with /misbehave/<mode>/ misbehave:

  close-mid/<file>        announces the whole length, sends half, closes
  stall/<file>            sends half of the body, then nothing (until the client gives up)
  stall-headers/<any>     accepts the request and answers nothing
  no-length/<file>        no Content-Length; the end of the body is the end of the connection
  more/<file>             announces 100 bytes more than it sends
  fewer/<file>            announces 10 bytes fewer than it sends
  empty/<any>             200 with an empty body
  status/<code>/<size>    that status with an HTML error page of <size> bytes naming the status
  busy/<seconds>/<any>    503 with "Retry-After: <seconds>"
  page200/<size>          200 with a "404 Not Found" HTML page of <size> bytes
  loop/<a-or-b>           302 to the other of a and b, for ever
  redirect/<file>         302 to /<file>
  trickle/<file>          the file in 64-byte pieces, one every 20 ms
  drip/<file>             the file one byte a second
  location/<address>      302 to <address>, percent-decoded (another scheme, another server)
  generate-no-length/<bytes>  as generate, without Content-Length
  generate/<bytes>        <bytes> bytes of a fixed pattern
"""

import argparse
import email.utils
import http.server
import os
import re
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

STATUS_TEXT = {404: "404 Not Found", 500: "500 Internal Server Error", 403: "403 Forbidden",
               503: "503 Service Unavailable"}


class Cut(Exception):
    """The connection is cut on purpose."""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuorvelTestServer"
    sys_version = ""

    def log_message(self, format, *args):  # stdout carries the port line only; stderr stays quiet too
        pass

    def setup(self):
        super().setup()
        self.first_request = True

    def do_GET(self):
        self.server.touch()
        path, _, query = self.path.partition("?")
        first, self.first_request = self.first_request, False
        if path == "/stats":
            return self.send_stats(first)
        self.server.count(requests=1)
        if path.startswith("/misbehave/"):
            rest = path[len("/misbehave/"):]
            mode, _, arg = rest.partition("/")
            handler = getattr(self, "mode_" + mode.replace("-", "_"), None)
            if handler is None:
                return self.send_page(400, 100)
            return handler(arg)
        options = dict(urllib.parse.parse_qsl(query))
        if options:
            return self.serve_with_options(path.lstrip("/"), self.path, options)
        return self.serve_file(path.lstrip("/"))

    def send_stats(self, first):
        connections, requests, sent, bodies, not_modified = self.server.stats()
        body = ("connections %d requests %d bytes %d bodies %d notmodified %d\n" % (
            connections - (1 if first else 0), requests, sent, bodies, not_modified)).encode()
        self.headers_for(200, len(body), "text/plain")
        self.wfile.write(body)

    def write_body(self, data):
        if data:
            self.server.count(bodies=1)
        self.wfile.write(data)
        self.server.count(sent=len(data))

    def not_modified(self, etag, date):
        """Whether the request's validators show that the client's copy is current (RFC 9110 13.2.2)."""
        if_none_match = self.headers.get("If-None-Match")
        if if_none_match is not None:
            tags = [tag.strip() for tag in if_none_match.split(",")]
            return etag is not None and ("*" in tags or etag in tags or "W/" + etag in tags)
        since = self.headers.get("If-Modified-Since")
        if since is None or date is None:
            return False
        try:
            return email.utils.parsedate_to_datetime(since) >= email.utils.parsedate_to_datetime(date)
        except (TypeError, ValueError):
            return False

    def read_file(self, relative):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def headers_for(self, status, length, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.close_connection = True
            self.send_header("Connection", "close")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def validators(self, full, size, options):
        """The file's ETag and Last-Modified values, None for those the options leave out."""
        st = os.stat(full)
        which = options.get("validator", "both")
        etag = '"%x-%x"' % (st.st_mtime_ns, size)
        if options.get("etag") == "changing":
            etag = '"%x-%x-%d"' % (st.st_mtime_ns, size, self.server.hit("etag:" + self.path))
        date = email.utils.formatdate(st.st_mtime, usegmt=True)
        return (etag if which in ("both", "etag") else None, date if which in ("both", "date") else None)

    def serve_file(self, relative, announce=lambda size: size, send=None, options=None, first=True, extra=()):
        options = options or {}
        full = self.read_file(relative)
        if full is None:
            return self.send_page(404, 200)
        size = os.path.getsize(full)
        etag, date = self.validators(full, size, options)
        ranges = options.get("ranges", "yes")
        extra = list(extra) + [(name, value) for name, value in (("ETag", etag), ("Last-Modified", date)) if value]
        if ranges != "no":
            extra.append(("Accept-Ranges", "bytes"))
        if options.get("conditional") != "ignore" and self.not_modified(etag, date):
            self.send_response(304)
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.server.count(not_modified=1)
            return size
        status, start, length = 200, 0, size
        wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", "").strip())
        if_range = self.headers.get("If-Range")
        if wanted and ranges == "yes" and (if_range is None or if_range in (etag, date)):
            first_byte = int(wanted.group(1))
            last_byte = min(int(wanted.group(2) or size - 1), size - 1)
            if first_byte >= size or last_byte < first_byte:
                self.headers_for(416, 0, extra=[("Content-Range", "bytes */%d" % size)])
                return size
            status, start, length = 206, first_byte, last_byte - first_byte + 1
            extra.append(("Content-Range", "bytes %d-%d/%d" % (first_byte, last_byte, size)))
        self.headers_for(status, announce(length), extra=extra)
        self.wfile.flush()
        limit = length if send is None else send(length)
        if limit > 0:
            self.server.count(bodies=1)
        cut = options.get("cut")
        if cut is not None and (options.get("once") != "1" or first):
            limit = min(limit, int(cut))
            self.close_connection = True
        if isinstance(self.connection, ssl.SSLSocket):  # TLS encrypts what it sends: no sendfile
            with open(full, "rb") as f:
                f.seek(start)
                self.write_body(f.read(limit))
            return size
        with open(full, "rb") as f:
            offset = start
            while offset < start + limit:  # sendfile: the benchmark's bodies are large
                sent = os.sendfile(self.connection.fileno(), f.fileno(), offset, start + limit - offset)
                if sent == 0:
                    break
                offset += sent
                self.server.count(sent=sent)
        return size

    def serve_with_options(self, relative, key, options):
        hits = self.server.hit(key)
        if hits <= int(options.get("unavailable", "0")) and (options.get("once") != "1" or hits == 1):
            extra = [("Retry-After", options["retry-after"])] if "retry-after" in options else []
            return self.send_page(503, 200, extra)
        return self.serve_file(relative, options=options, first=hits == 1)

    def send_page(self, status, size, extra=()):
        text = STATUS_TEXT.get(status, "%d Error" % status)
        page = ("<html><head><title>%s</title></head><body><h1>%s</h1>" % (text, text)).encode()
        tail = b"</body></html>\n"
        body = (page + b"x" * max(0, size - len(page) - len(tail)) + tail)[:max(size, 0)]
        self.headers_for(status, len(body), "text/html", extra)
        self.write_body(body)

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
        self.close_connection = True

    def mode_stall_headers(self, arg):
        self.hold()
        self.close_connection = True

    def mode_no_length(self, arg):
        self.serve_file(arg, announce=lambda size: None)

    def mode_more(self, arg):
        self.serve_file(arg, announce=lambda size: size + 100)
        self.close_connection = True

    def mode_fewer(self, arg):
        # The bytes beyond the announced length must not be read as the start of the next answer.
        self.serve_file(arg, announce=lambda size: max(0, size - 10), send=lambda size: size,
                        extra=[("Connection", "close")])
        self.close_connection = True

    def mode_empty(self, arg):
        self.headers_for(200, 0)

    def mode_status(self, arg):
        code, _, size = arg.partition("/")
        self.send_page(int(code), int(size or "200"))

    def mode_busy(self, arg):
        seconds, _, _ = arg.partition("/")
        self.send_page(503, 200, [("Retry-After", seconds)])

    def mode_page200(self, arg):
        text = b"<html><head><title>404 Not Found</title></head><body>404 Not Found</body></html>"
        size = int(arg or "200")
        body = (text + b" " * max(0, size - len(text)))[:size]
        self.headers_for(200, len(body), "text/html")
        self.write_body(body)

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
            self.write_body(data[i:i + 64])
            self.wfile.flush()
            self.server.touch()
            time.sleep(0.02)

    def mode_drip(self, arg):
        full = self.read_file(arg)
        if full is None:
            return self.send_page(404, 200)
        with open(full, "rb") as f:
            data = f.read()
        self.headers_for(200, len(data))
        for i in range(len(data)):
            self.write_body(data[i:i + 1])
            self.wfile.flush()
            self.server.touch()
            time.sleep(1)

    def mode_location(self, arg):
        self.redirect(urllib.parse.unquote(arg))

    def mode_generate_no_length(self, arg):
        self.mode_generate(arg, announce=False)

    def mode_generate(self, arg, announce=True):
        size = int(arg)
        self.headers_for(200, size if announce else None)
        block = bytes(range(256)) * 4096
        left = size
        while left > 0:
            n = min(left, len(block))
            self.write_body(block[:n])
            left -= n


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, root, idle):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.idle = idle
        self.last = time.monotonic()
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        self.sent = 0
        self.bodies = 0
        self.not_modified = 0
        self.hits = {}

    def touch(self):
        self.last = time.monotonic()

    def process_request(self, request, client_address):
        with self.lock:
            self.connections += 1
        super().process_request(request, client_address)

    def count(self, requests=0, sent=0, bodies=0, not_modified=0):
        with self.lock:
            self.requests += requests
            self.sent += sent
            self.bodies += bodies
            self.not_modified += not_modified

    def stats(self):
        with self.lock:
            return self.connections, self.requests, self.sent, self.bodies, self.not_modified

    def hit(self, key):
        """How often key was asked for, this time included."""
        with self.lock:
            self.hits[key] = self.hits.get(key, 0) + 1
            return self.hits[key]

    def handle_error(self, request, client_address):
        pass  # a client that leaves in the middle is what the tests do on purpose


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--idle", type=float, default=120.0)
    parser.add_argument("--tls", metavar="FOLDER")
    args = parser.parse_args()

    server = Server(args.root, args.idle)
    if args.tls:
        cert, key = os.path.join(args.tls, "cert.pem"), os.path.join(args.tls, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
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
