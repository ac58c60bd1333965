#!/usr/bin/env python3
"""Loopback peer for the native HTTP tests: the protocol cases of the HTTP client's own tests and the
third-party services of the network tools (the IP-information service, the DNS-over-HTTPS resolver).
The online service itself is imitated by the stand-in in this folder (./stand-in), not here.

Listens on 127.0.0.1 (a free port unless --port is given), optionally over TLS, and prints
"PORT <n>" on standard output once it accepts connections. Routes:

  /status/<code>            answers <code> with the reason phrase "Stand-In Reason"
  /redirect/<n>             302 to /redirect/<n-1> (relative), /redirect/0 answers 200 "done"
  /redirect-to?url=<u>      302 to <u>
  /headers                  200 with unusual header fields (non-ASCII, tab, repeated, mixed case)
  /echo                     200 with a JSON record of the request (method, headers, body)
  /stream?chunks=<n>&delay=<ms>  a chunked body of <n> pieces "chunk <i>\n", <ms> apart
  /slow-head?ms=<ms>        waits before the head
  /json/ and /<q>/json/     the IP-information service: {"ip": ..., "query": <q>}; /bad/json/ is not JSON
  /dns-query?name=&type=    the DNS-over-HTTPS resolver (JSON form), records from RECORDS below
  /_requests                the paths and headers of every request so far, as JSON
"""

import argparse
import json
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

RECORDS = {
    ("example.test", "A"): ["192.0.2.10", "192.0.2.11"],
    ("example.test", "AAAA"): ["2001:db8::10"],
    ("example.test", "MX"): ["10 mail.example.test."],
    ("example.test", "TXT"): ['"v=spf1 -all"'],
    ("example.test", "NS"): ["ns1.example.test.", "ns2.example.test."],
    ("alias.test", "A"): ["target.test.", "192.0.2.20"],  # a CNAME chain answered for an A query
    ("alias.test", "CNAME"): ["target.test."],
}
TYPE_NUMBERS = {"A": 1, "AAAA": 28, "MX": 15, "TXT": 16, "NS": 2, "CNAME": 5}

requests_seen = []
requests_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def send(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [p for p in url.path.split("/") if p]
        body = self.read_body()
        with requests_lock:
            requests_seen.append({"method": self.command, "path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()]})

        if parts[:1] == ["status"] and len(parts) == 2:
            code = int(parts[1])
            return self.send(code, b"status %d" % code, reason="Stand-In Reason")
        if parts[:1] == ["redirect"] and len(parts) == 2:
            n = int(parts[1])
            if n == 0:
                return self.send(200, b"done")
            return self.send(302, b"moving on", [("Location", "/redirect/%d" % (n - 1))])
        if parts == ["redirect-to"]:
            return self.send(int(query.get("code", "302")), b"", [("Location", query["url"])])
        if parts == ["headers"]:
            # Written by hand: http.server cannot send a raw UTF-8 value.
            self.wfile.write(b"HTTP/1.1 200 Stand-In Reason\r\n"
                             b"X-Plain: visible text\r\n"
                             b"X-Tab: a\tb\r\n"
                             b"X-Mixed-Case: Value\r\n"
                             b"X-Repeat: one\r\n"
                             b"X-Repeat: two\r\n"
                             b"X-Utf8: caf\xc3\xa9\r\n"
                             b"Content-Length: 2\r\n\r\nok")
            return None
        if parts == ["echo"]:
            record = {"method": self.command, "headers": [[k, v] for k, v in self.headers.items()],
                      "body": body.decode("latin-1")}
            return self.send(200, json.dumps(record).encode(), [("Content-Type", "application/json")])
        if parts == ["stream"]:
            chunks = int(query.get("chunks", "3"))
            delay = int(query.get("delay", "0")) / 1000.0
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for i in range(chunks):
                    piece = b"chunk %d\n" % i
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    time.sleep(delay)
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True
            return None
        if parts == ["slow-head"]:
            time.sleep(int(query.get("ms", "1000")) / 1000.0)
            return self.send(200, b"late")
        if parts[-1:] == ["json"] and len(parts) <= 2:
            q = parts[0] if len(parts) == 2 else ""
            if q == "bad":
                return self.send(200, b"<html>not json</html>", [("Content-Type", "text/html")])
            doc = {"ip": q or "198.51.100.7", "query": q, "country": "TR"}
            return self.send(200, json.dumps(doc).encode(), [("Content-Type", "application/json")])
        if parts == ["dns-query"]:
            if self.headers.get("Accept") != "application/dns-json":
                return self.send(415, b"need application/dns-json")
            name, rtype = query.get("name", ""), query.get("type", "")
            if name == "broken.test" and rtype == "A":
                return self.send(200, b"not json at all")
            if name == "broken.test" and rtype == "MX":
                return self.send(200, json.dumps({"Status": 0, "Answer": [{"data": 5}, {"data": "kept.test."}]}).encode())
            answers = RECORDS.get((name, rtype))
            doc = {"Status": 0 if answers else 3}
            if answers:
                doc["Answer"] = [{"name": name, "type": TYPE_NUMBERS[rtype], "TTL": 300, "data": d} for d in answers]
            return self.send(200, json.dumps(doc).encode(), [("Content-Type", "application/dns-json")])
        if parts == ["_requests"]:
            with requests_lock:
                return self.send(200, json.dumps(requests_seen).encode())
        return self.send(404, b"no such route")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_PROPFIND = handle_any

    def handle_one_request(self):
        # A client that goes away mid-answer is expected (abort tests), not an error.
        try:
            return super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, HTTPServer):
    request_queue_size = 128
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
