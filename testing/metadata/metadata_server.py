#!/usr/bin/env python3
"""A stand-in for the cloud instance-metadata services, on 127.0.0.1 only.

Prints its port on the first line of standard output, then serves until its
standard input closes. Fault routes:
  /status/<code>?type=<content type>&body=<text>   that status, type and body
                                                   (no type parameter: no Content-Type)
  /nul        a text/plain body with NUL bytes
  /slow       answers after 3 s
  /huge       a 2 MiB text/plain body
  /echo       the request's header lines as the body
"""
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/plain"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        if path.startswith("/status/"):
            content_type = query["type"][0] if "type" in query else None
            self.reply(int(path[len("/status/"):]), query.get("body", [""])[0], content_type)
        elif path == "/nul":
            self.reply(200, b"a\0b\0\0c")
        elif path == "/slow":
            time.sleep(3)
            self.reply(200, "late")
        elif path == "/huge":
            self.reply(200, b"x" * (2 * 1024 * 1024))
        elif path == "/echo":
            self.reply(200, str(self.headers))
        else:
            self.reply(404, "not found")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that gave up (time-out tests) are expected


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
