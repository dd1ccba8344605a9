"""A calendar web server on loopback for the internet-import tests.

Usage: calendar_server.py FOLDER

Makes a test certificate authority, a server certificate it signed for 127.0.0.1 and an
unrelated self-signed one (with openssl), then serves the same routes over plain http, over https
with the signed certificate and over https with the self-signed one. When all three listen it
writes "FOLDER/ports" ("http https untrusted") and FOLDER/ca.pem holds the authority to trust.
Every request's path and headers are appended to FOLDER/requests.log. Runs until killed.
"""
import gzip
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time
import zlib

FIVE_EVENTS = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Server//EN\r\n" + "".join(
    "BEGIN:VEVENT\r\nUID:web-%d@test\r\nDTSTART:2024030%dT090000Z\r\nDTEND:2024030%dT100000Z\r\n"
    "SUMMARY:Web event %d\r\nEND:VEVENT\r\n" % (i, i, i, i) for i in range(1, 6)) + "END:VCALENDAR\r\n"

EMPTY_CALENDAR = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Server//EN\r\nEND:VCALENDAR\r\n"

LOGIN_PAGE = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body><form>Sign in</form></body></html>\n"

# 2,000 events, about 230 KB: larger than the small limits the tests pass in.
LARGE = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Server//EN\r\n" + "".join(
    "BEGIN:VEVENT\r\nUID:large-%d@test\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
    "SUMMARY:Large event %d with a longer subject to fill the line\r\nEND:VEVENT\r\n" % (i, i)
    for i in range(2000)) + "END:VCALENDAR\r\n"

# A small gzip reply that unpacks to 64 MiB: a calendar's first line, then empty lines.
BOMB = gzip.compress(b"BEGIN:VCALENDAR\r\n" + b"\r\n" * (32 * 1024 * 1024), 9)

VCALENDAR = ("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240401T080000Z\r\n"
             "DTEND:20240401T090000Z\r\nSUMMARY:Old format\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Ostrel Test CA",
        "-keyout", ca_key, "-out", ca_pem)
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", crt)
    self_key, self_crt = os.path.join(folder, "self.key"), os.path.join(folder, "self.pem")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", self_key, "-out", self_crt)
    return (crt, key), (self_crt, self_key)


def handler_for(folder):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, status, body, content_type="text/calendar", encoding=None):
            data = body if isinstance(body, bytes) else body.encode()
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            if encoding:
                self.send_header("Content-Encoding", encoding)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def send_redirect(self, status, location):
            self.send_response(status)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            with log_lock, open(os.path.join(folder, "requests.log"), "a") as log:
                log.write("%s accept=%s agent=%s encoding=%s authorization=%s\n" % (
                    self.path, self.headers.get("Accept"), self.headers.get("User-Agent"),
                    self.headers.get("Accept-Encoding"), self.headers.get("Authorization")))
            if self.path == "/five.ics":
                self.send_body(200, FIVE_EVENTS)
            elif self.path == "/vcal":
                self.send_body(200, VCALENDAR)
            elif self.path == "/empty.ics":
                self.send_body(200, EMPTY_CALENDAR)
            elif self.path == "/large.ics":
                self.send_body(200, LARGE)
            elif self.path == "/utf16.ics":
                self.send_body(200, FIVE_EVENTS.encode("utf-16"))
            elif self.path == "/login":
                self.send_body(200, LOGIN_PAGE, "text/html; charset=utf-8")
            elif self.path == "/untyped":
                self.send_body(200, "Nothing to see here\n", None)
            elif self.path == "/gzip.ics":
                self.send_body(200, gzip.compress(FIVE_EVENTS.encode()), encoding="gzip")
            elif self.path == "/deflate.ics":
                self.send_body(200, zlib.compress(FIVE_EVENTS.encode()), encoding="deflate")
            elif self.path == "/bomb.ics":
                self.send_body(200, BOMB, encoding="gzip")
            elif self.path == "/redirect":
                self.send_redirect(302, "/five.ics")
            elif self.path == "/moved":
                # Points at an address with a password, which no message may show.
                self.send_redirect(301, "https://mover:hidden-moved@127.0.0.1:1/new.ics")
            elif self.path == "/stall":
                # Promises a calendar, sends its first line, then nothing more.
                self.send_response(200)
                self.send_header("Content-Length", str(len(FIVE_EVENTS)))
                self.end_headers()
                self.wfile.write(FIVE_EVENTS[:17].encode())
                self.wfile.flush()
                time.sleep(3600)
            else:
                self.send_body(404, "no such calendar", "text/plain")

    return Handler


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that stops reading (past its size limit, say) is part of the tests.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def serve(folder, certificate=None):
    server = QuietServer(("127.0.0.1", 0), handler_for(folder))
    server.daemon_threads = True
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*certificate)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    folder = sys.argv[1]
    signed, self_signed = make_certificates(folder)
    ports = [serve(folder), serve(folder, signed), serve(folder, self_signed)]
    with open(os.path.join(folder, "ports.tmp"), "w") as f:
        f.write(" ".join(map(str, ports)) + "\n")
    os.rename(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
    threading.Event().wait()


if __name__ == "__main__":
    main()
