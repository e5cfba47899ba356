#!/usr/bin/env python3
"""A stand-in for the cloud instance-metadata services, on 127.0.0.1 only.

Prints its port on the first line of standard output, then serves until its
standard input closes. Fault routes:
  /status/<code>?type=<content type>&body=<text>   that status, type and body
                                                   (no type parameter: no Content-Type)
  /nul        a text/plain body with NUL bytes
  /slow       answers after 10 s
  /huge       a 2 MiB text/plain body
  /echo       the request's header lines as the body

EC2 instance metadata under /ec2/<mode>/ (the base URL a test passes), text/plain:
  full        every item, two security groups, four block devices
  noid        an empty instance id
  nopublic    public-ipv4 answers 404
  optional    hostname and the OpenStack document answer 404
  badname     a block-device listing with names that must not reach a URL

Google Compute Engine metadata under /gce/<mode>/computeMetadata/v1/ (403
without the header "Metadata-Flavor: Google"), application/text, tags as
application/json:
  full        attributes, tags, interface 0/ without access configurations
              and 1/ with one
  tagsobject  tags as a JSON object
  tagsnotjson tags that are no JSON
  textplain   every item as text/plain
  noid        an empty instance id

Azure instance metadata under /azure/<mode>/metadata/instance/compute/<name>/
(403 without "Metadata: true", 400 without "api-version=2017-08-01&format=text"):
  full           vmId and subscriptionId, text/plain; charset=utf-8
  nosubscription subscriptionId answers 404
  json           both as application/json

/requests/<mode> gives the number of requests that an EC2 or GCE mode has served.

POST /set/<path>?status=<code>&type=<content type>&delay=<seconds> makes GET
<path> answer with the request body (default 200, text/plain, no delay); it
takes precedence over every route above. With &require=<header line> the GET
answers 401 unless the request carries exactly that header line.

With the arguments --tls <certificate> <key> the server speaks HTTPS only (the
Kubernetes API's stand-in).
"""
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


EC2_ITEMS = {
    "latest/meta-data/": "ami-id\nhostname\ninstance-id\nblock-device-mapping/",
    "latest/meta-data/instance-id": "i-0abc",
    "latest/meta-data/security-groups": "sg-a\nsg-b",
    "latest/meta-data/instance-type": "m3.medium",
    "latest/meta-data/placement/availability-zone": "eu-west-1a",
    "latest/meta-data/ami-id": "ami-123",
    "latest/meta-data/public-ipv4": "203.0.113.7",
    "latest/meta-data/local-ipv4": "10.0.0.7",
    "latest/meta-data/public-hostname": "ec2-203-0-113-7.example",
    "latest/meta-data/local-hostname": "ip-10-0-0-7.internal",
    "latest/meta-data/hostname": "ip-10-0-0-7.internal",
    "openstack/latest/meta_data.json": '{"admin_pass": "secret"}',
    "latest/meta-data/block-device-mapping/": "ami\nebs1\nephemeral0\nroot",
    "latest/meta-data/block-device-mapping/ami": "sda1",
    "latest/meta-data/block-device-mapping/ebs1": "sdb",
    "latest/meta-data/block-device-mapping/ephemeral0": "sdc",
    "latest/meta-data/block-device-mapping/root": "/dev/sda1",
}
EC2_MISSING = {
    "noid": {},
    "nopublic": {"latest/meta-data/public-ipv4"},
    "optional": {"latest/meta-data/hostname", "openstack/latest/meta_data.json"},
}
GCE_ITEMS = {
    "instance/attributes/": "startup-script\nenable-oslogin\n",
    "instance/attributes/startup-script": "echo hi",
    "instance/attributes/enable-oslogin": "TRUE",
    "instance/tags": '["web","prod"]',
    "instance/network-interfaces/": "0/\n1/\n",
    "instance/network-interfaces/0/forwarded-ips/": "0\n",
    "instance/network-interfaces/0/forwarded-ips/0": "198.51.100.1",
    "instance/network-interfaces/1/forwarded-ips/": "0\n",
    "instance/network-interfaces/1/forwarded-ips/0": "198.51.100.2",
    "instance/network-interfaces/1/access-configs/": "0/\n",
    "instance/network-interfaces/1/access-configs/0/external-ip": "203.0.113.9",
    "instance/machine-type": "projects/123456/machineTypes/n1-standard-1",
    "instance/id": "4520031799277581759",
    "instance/name": "vm-1",
    "instance/hostname": "vm-1.c.proj.internal",
    "instance/zone": "projects/123456/zones/us-central1-a",
    "project/project-id": "proj",
    "project/numeric-project-id": "123456",
}
OVERRIDES = {}
REQUESTS = {}
REQUESTS_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # no 40 ms delayed-ACK stall per request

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

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if not url.path.startswith("/set/"):
            self.reply(404, "not found")
            return
        with REQUESTS_LOCK:
            OVERRIDES[url.path[len("/set"):]] = (int(query.get("status", ["200"])[0]),
                                                 query.get("type", ["text/plain"])[0], body,
                                                 float(query.get("delay", ["0"])[0]),
                                                 query.get("require", [""])[0])
        self.reply(200, "set")

    def count(self, mode):
        with REQUESTS_LOCK:
            REQUESTS[mode] = REQUESTS.get(mode, 0) + 1

    def gce(self, path):
        mode, _, item = path[len("/gce/"):].partition("/")
        self.count(mode)
        prefix = "computeMetadata/v1/"
        if self.headers.get("Metadata-Flavor") != "Google":
            self.reply(403, "Missing Metadata-Flavor header", "text/html")
            return
        item = item[len(prefix):] if item.startswith(prefix) else None
        items = dict(GCE_ITEMS)
        if mode == "tagsobject":
            items["instance/tags"] = '{"web": 1}'
        elif mode == "tagsnotjson":
            items["instance/tags"] = "web prod"
        elif mode == "noid":
            items["instance/id"] = ""
        if item not in items:
            self.reply(404, "not found", "text/html")
            return
        content_type = "application/json" if item == "instance/tags" else "application/text"
        self.reply(200, items[item], "text/plain" if mode == "textplain" else content_type)

    def azure(self, path, query):
        mode, _, item = path[len("/azure/"):].partition("/")
        if self.headers.get("Metadata") != "true":
            self.reply(403, "Metadata header missing", "text/html")
            return
        if query.get("api-version") != ["2017-08-01"] or query.get("format") != ["text"]:
            self.reply(400, "bad query", "text/html")
            return
        values = {"metadata/instance/compute/vmId/": "13f56399-bd52-4150-9748-7190aae1ff21",
                  "metadata/instance/compute/subscriptionId/": "8d10da13-8125-4ba9-a717-bf7490507b3d"}
        if mode == "nosubscription" and item.endswith("subscriptionId/") or item not in values:
            self.reply(404, "not found", "text/html")
            return
        self.reply(200, values[item], "application/json" if mode == "json" else "text/plain; charset=utf-8")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        with REQUESTS_LOCK:
            override = OVERRIDES.get(path)
        if path.startswith("/ec2/"):
            self.count(path[len("/ec2/"):].partition("/")[0])
        if override is not None:
            status, content_type, body, delay, required = override
            time.sleep(delay)
            name, _, value = required.partition(":")
            if required and self.headers.get(name) != value.strip():
                self.reply(401, "Unauthorized")
            else:
                self.reply(status, body, content_type)
        elif path.startswith("/gce/"):
            self.gce(path)
        elif path.startswith("/azure/"):
            self.azure(path, query)
        elif path.startswith("/status/"):
            content_type = query["type"][0] if "type" in query else None
            self.reply(int(path[len("/status/"):]), query.get("body", [""])[0], content_type)
        elif path == "/nul":
            self.reply(200, b"a\0b\0\0c")
        elif path == "/slow":
            time.sleep(10)
            self.reply(200, "late")
        elif path == "/huge":
            self.reply(200, b"x" * (2 * 1024 * 1024))
        elif path.startswith("/ec2/"):
            mode, _, item = path[len("/ec2/"):].partition("/")
            items = dict(EC2_ITEMS)
            if mode == "noid":
                items["latest/meta-data/instance-id"] = ""
            if mode == "badname":
                items["latest/meta-data/block-device-mapping/"] = "ami\n..\nx?y\nroot/x\nephemeral0"
            if item in EC2_MISSING.get(mode, ()) or item not in items:
                self.reply(404, "missing", "text/html")
            else:
                self.reply(200, items[item])
        elif path.startswith("/requests/"):
            with REQUESTS_LOCK:
                self.reply(200, str(REQUESTS.get(path[len("/requests/"):], 0)))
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
    if sys.argv[1:2] == ["--tls"]:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        # The handshake runs on the handler's thread, so a refusing client
        # cannot stall the accepting loop.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
