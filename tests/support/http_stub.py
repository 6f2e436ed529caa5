#!/usr/bin/python3
"""A small HTTP server standing in for an SMS gateway or the Pushover API.

It records every request exactly (method, path, headers, body bytes) and
answers with programmable replies. It listens on 127.0.0.1 only, on two ports:
the service port (plain HTTP, or HTTPS with --tls CERT KEY) and a plain
control port. On start it prints "PORT <service> CONTROL <control>".

Control port:
  POST /answers   {"default": ANSWER, "queue": [ANSWER, ...],
                   "rules": [{"contains": "text", "default": ANSWER, "queue": [...]}]}
                  queued answers are used one per request, then the default;
                  a request whose body holds a rule's text is answered by the
                  first such rule instead (its queue, then its default)
  GET  /requests  [{"method", "path", "headers": [[name, value]], "body_hex",
                    "answer": the ANSWER it was given}]
  GET  /count     the number of requests received, as decimal text
  POST /release   answer the requests held so far and those held later
  POST /reset     forget requests; default answer 200 "OK", empty queue,
                  held requests wait again for the next release
ANSWER: {"status": 200, "body": "text", "content_type": "text/plain",
         "headers": {"Name": "value"},
         "stall": false, "delay": 0, "hold": false, "drop": false}
  stall   no answer until the server stops (at most two minutes)
  delay   seconds to wait before answering
  hold    no answer until POST /release (at most two minutes)
  drop    close the connection without any answer
A request is recorded before it is answered, stalled, held or dropped.
"""
import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_ANSWER = {"status": 200, "body": "OK", "content_type": "text/plain"}


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.default = dict(DEFAULT_ANSWER)
        self.queue = []
        self.rules = []
        self.stop = threading.Event()
        self.released = threading.Event()

    def reset(self):
        with self.lock:
            self.requests = []
            self.default = dict(DEFAULT_ANSWER)
            self.queue = []
            self.rules = []
            self.released.clear()

    def record(self, entry, body):
        with self.lock:
            rule = next((r for r in self.rules if r["contains"] in body), None)
            queue, default = (rule["queue"], rule["default"]) if rule else (self.queue, self.default)
            answer = queue.pop(0) if queue else default
            entry["answer"] = answer
            self.requests.append(entry)
            return answer


STATE = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out in separate writes

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body, content_type, headers=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class ServiceHandler(Handler):
    def handle_any(self):
        body = self.read_body()
        answer = STATE.record({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_hex": body.hex(),
            "client_port": self.client_address[1],
        }, body)
        if answer.get("stall"):
            STATE.stop.wait(120)
            self.close_connection = True
            return
        if answer.get("drop"):
            self.close_connection = True
            return
        if answer.get("hold"):
            STATE.released.wait(120)
        if answer.get("delay"):
            STATE.stop.wait(float(answer["delay"]))
        self.reply(answer.get("status", 200), answer.get("body", ""),
                   answer.get("content_type", "text/plain"), answer.get("headers"))

    do_GET = do_POST = do_PUT = handle_any


class ControlHandler(Handler):
    def do_GET(self):
        if self.path == "/count":
            with STATE.lock:
                return self.reply(200, str(len(STATE.requests)), "text/plain")
        if self.path != "/requests":
            return self.reply(404, "unknown", "text/plain")
        with STATE.lock:
            data = json.dumps(STATE.requests)
        self.reply(200, data, "application/json")

    def do_POST(self):
        body = self.read_body()
        if self.path == "/reset":
            STATE.reset()
        elif self.path == "/release":
            STATE.released.set()
        elif self.path == "/answers":
            answers = json.loads(body or b"{}")
            with STATE.lock:
                self.set_answers(answers)
        else:
            return self.reply(404, "unknown", "text/plain")
        self.reply(200, "OK", "text/plain")

    @staticmethod
    def set_answers(answers):
        STATE.default = dict(DEFAULT_ANSWER, **answers.get("default", {}))
        STATE.queue = [dict(DEFAULT_ANSWER, **a) for a in answers.get("queue", [])]
        STATE.rules = [{"contains": r["contains"].encode("utf-8"),
                        "default": dict(DEFAULT_ANSWER, **r.get("default", answers.get("default", {}))),
                        "queue": [dict(DEFAULT_ANSWER, **a) for a in r.get("queue", [])]}
                       for r in answers.get("rules", [])]


class QuietServer(ThreadingHTTPServer):
    """Says nothing when a client goes away in the middle of a request (a
    killed client is what some tests are about)."""

    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    service = QuietServer(("127.0.0.1", 0), ServiceHandler)
    service.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        service.socket = context.wrap_socket(service.socket, server_side=True)
    control = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    control.daemon_threads = True
    serve(service)
    serve(control)
    print(f"PORT {service.server_address[1]} CONTROL {control.server_address[1]}", flush=True)
    try:
        sys.stdin.read()  # runs until the parent closes our standard input
    finally:
        STATE.stop.set()


if __name__ == "__main__":
    main()
