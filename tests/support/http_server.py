#!/usr/bin/python3
"""A small HTTP(S) server for the HTTP client tests, bound to 127.0.0.1 on a free port.

Prints "PORT <n>" once it listens. Routes:
  /echo...        a text describing the request (method, path, headers the client sent, body length)
  /files/<name>   the bytes of <root>/<name>
  anything else   404 with the body "not found: <path>"
With --log, every request that reached a handler is appended as "METHOD path".
"""
import argparse
import http.server
import os
import ssl
import sys


def make_handler(root, log_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # quiet: the test reads --log instead
            pass

        def _log(self):
            if log_path:
                with open(log_path, "a", encoding="utf-8") as f:
                    f.write(f"{self.command} {self.path}\n")

        def _send(self, code, body, content_type="application/octet-stream"):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def _handle(self):
            self._log()
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            if self.path.startswith("/echo"):
                lines = [
                    f"method={self.command}",
                    f"path={self.path}",
                    f"content-type={self.headers.get('Content-Type', '')}",
                    f"referer={self.headers.get('Referer', '')}",
                    f"body-length={len(body)}",
                ]
                self._send(200, ("\n".join(lines) + "\n").encode("utf-8"), "text/plain")
                return
            if self.path.startswith("/files/"):
                name = self.path[len("/files/"):]
                full = os.path.join(root, name)
                if root and "/" not in name and name not in ("", ".", "..") and os.path.isfile(full):
                    with open(full, "rb") as f:
                        self._send(200, f.read())
                    return
            self._send(404, f"not found: {self.path}\n".encode("utf-8"), "text/plain")

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default="")
    parser.add_argument("--cert", default="")
    parser.add_argument("--key", default="")
    parser.add_argument("--log", default="")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.log))
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
