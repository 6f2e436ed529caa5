#!/usr/bin/env python3
"""Starts the tests' stand-in servers (smtp_server, http_stub, h2_stub) fast.

A test run starts a few hundred of them, and each would spend about a quarter
of a CPU-second starting Python and importing asyncio, aiosmtpd, ssl and the
email package before it listens. The launcher does that once: it has the
servers' modules loaded and forks one server per request. ctest starts it
before the tests (fixture stub_launcher) and stops it after them; a test
program run on its own finds none and starts its servers as programs
(tests/support/StubProcess.cpp).

    stub_launcher.py start NAME   serve on the abstract Unix socket NAME (a
                                  launcher already there is asked to quit),
                                  in the background; returns once it listens
    stub_launcher.py stop NAME    ask the launcher there to quit

A request is one SOCK_SEQPACKET message: JSON {"script", "args", "cwd"} with
the server's standard input, output and error attached (SCM_RIGHTS). The
answer is "PID <pid>" or "ERR <reason>". Only the launcher's own user is
served. A server ends when the test that asked for it ends, as it would as
that test's child; the launcher ends after ten idle minutes.
"""
import asyncio
import json
import os
import select
import signal
import socket
import struct
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import http_stub  # noqa: E402
import smtp_server  # noqa: E402

try:
    import h2_stub  # noqa: E402
except ImportError:  # without python3-h2 its tests start it as a program
    h2_stub = None

SERVERS = {
    "smtp_server.py": lambda: asyncio.run(smtp_server.main()),
    "http_stub.py": http_stub.main,
}
if h2_stub is not None:
    SERVERS["h2_stub.py"] = h2_stub.main

IDLE_SECONDS = 600


def address(name):
    return "\0" + name


def ask_to_quit(name):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
            s.connect(address(name))
            s.send(json.dumps({"quit": True}).encode())
    except OSError:
        pass


def listen(name):
    """Binds NAME, waiting for a launcher that was asked to quit to let go."""
    for _ in range(200):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            listener.bind(address(name))
            listener.listen(64)
            return listener
        except OSError:
            listener.close()
            time.sleep(0.05)
    sys.exit("stub_launcher: cannot listen on @" + name)


def peer(conn):
    pid, uid, _gid = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
    return pid, uid


def follow(pid):
    """Ends this server (SIGTERM) when the process that asked for it ends."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        os.kill(os.getpid(), signal.SIGTERM)
        return

    def wait():
        select.select([fd], [], [])
        os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=wait, daemon=True).start()


def run_server(listener, conn, request, fds, requester):
    """In the forked child: becomes the server; never returns."""
    code = 1
    try:
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        listener.close()
        conn.close()
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
        for fd in fds:
            if fd > 2:
                os.close(fd)
        os.chdir(request["cwd"])
        sys.argv = [os.path.join(HERE, request["script"])] + list(request["args"])
        follow(requester)
        SERVERS[request["script"]]()
        code = 0
    except SystemExit as e:
        code = e.code if isinstance(e.code, int) else 1
    except BaseException:
        traceback.print_exc()
    finally:
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        os._exit(code)


def serve_one(listener, conn):
    """One request; False when asked to quit."""
    pid, uid = peer(conn)
    if uid != os.getuid():
        return True
    message, fds, _flags, _addr = socket.recv_fds(conn, 1 << 16, 3)
    try:
        request = json.loads(message or b"{}")
        if request.get("quit"):
            return False
        if request.get("script") not in SERVERS or len(fds) != 3:
            conn.send(b"ERR unknown server or missing descriptors")
            return True
        child = os.fork()
        if child == 0:
            run_server(listener, conn, request, fds, pid)
        conn.send(b"PID %d" % child)
        return True
    finally:
        for fd in fds:
            os.close(fd)


def serve(listener):
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # servers are reaped at once
    listener.settimeout(IDLE_SECONDS)
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        with conn:
            conn.settimeout(10)
            try:
                if not serve_one(listener, conn):
                    return
            except (OSError, ValueError) as e:
                print("stub_launcher:", e, file=sys.stderr)


def start(name):
    ask_to_quit(name)
    listener = listen(name)
    if os.fork():
        os._exit(0)  # listening: the tests may ask
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    os.close(devnull)
    serve(listener)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: stub_launcher.py start|stop NAME")
    if sys.argv[1] == "start":
        start(sys.argv[2])
    else:
        ask_to_quit(sys.argv[2])


if __name__ == "__main__":
    main()
