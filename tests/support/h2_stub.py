#!/usr/bin/python3
"""An HTTPS server on 127.0.0.1 that speaks HTTP/2 only (Debian's python3-h2).

Every request gets the status --status with the body --body. HTTP/2 answers
carry no reason text; that is what the tests need to see. Prints "PORT <n>"
once it listens, then serves until its standard input closes.

  --cert CERT --key KEY   the server's certificate and key (PEM)
  --status N              the status of every answer (default 200)
  --body TEXT             the body of every answer (default "OK")
"""
import argparse
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.events


def serve_connection(sock, args):
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    body = args.body.encode("utf-8")
    try:
        while True:
            data = sock.recv(65535)
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.DataReceived):
                    conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    conn.send_headers(event.stream_id, [
                        (":status", str(args.status)),
                        ("content-type", "text/plain"),
                        ("content-length", str(len(body))),
                    ])
                    conn.send_data(event.stream_id, body, end_stream=True)
            sock.sendall(conn.data_to_send())
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
        return
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body", default="OK")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def accept():
        while True:
            try:
                raw, _ = listener.accept()
                sock = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                continue
            threading.Thread(target=serve_connection, args=(sock, args), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()  # runs until the parent closes our standard input


if __name__ == "__main__":
    main()
