#!/usr/bin/python3
"""A small HTTPS server for download tests.

Serves the files of --root on 127.0.0.1 at a free port, which it prints as
the first line on standard output. Besides the files:
  /status/<code>          answers that status with a short text body
  /redirect?to=<address>  answers 302 with that Location
  /agent                  answers the request's User-Agent
  /slow                   promises a megabyte and sends a kilobyte every 100 ms
"""
import argparse
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):  # quiet: tests read stdout for the port only
        pass

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        if parts[0] == "status" and len(parts) == 2:
            self.answer(int(parts[1]), ("status " + parts[1]).encode())
        elif url.path == "/redirect":
            to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.answer(302, b"", [("Location", to)])
        elif url.path == "/agent":
            self.answer(200, self.headers.get("User-Agent", "").encode())
        elif url.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            try:
                for _ in range(1024):
                    self.wfile.write(b"x" * 1024)
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass  # the client went away
        else:
            path = os.path.realpath(os.path.join(self.root, url.path.lstrip("/")))
            if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
                self.answer(404, b"not found")
                return
            with open(path, "rb") as f:
                self.answer(200, f.read())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    a = p.parse_args()
    Handler.root = a.root
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print(srv.server_address[1], flush=True)
    sys.stdout.close()
    srv.serve_forever()


if __name__ == "__main__":
    main()
