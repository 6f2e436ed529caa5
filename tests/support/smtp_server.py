#!/usr/bin/python3
"""SMTP server for tests, on 127.0.0.1 only (Debian's python3-aiosmtpd).

Prints "PORT <n>" once it listens, then serves until killed. Every message it
accepts is stored in --maildir as <n>.json: the envelope, the session (the
name the client greeted with, TLS, authenticated login and mechanism), the raw
message and its decoded parts.

  --tls plain|starttls|implicit   (starttls and implicit need --cert/--key)
  --auth USER:PASSWORD            offer AUTH PLAIN, LOGIN and CRAM-MD5
  --auth-required                 refuse MAIL before a successful AUTH
  --no-cram-md5                   offer AUTH PLAIN and LOGIN only
  --xoauth2 USER:FILE             offer AUTH XOAUTH2, taking only USER with the
                                  token FILE holds when the client logs in (a
                                  refused one gets the XOAUTH2 error challenge,
                                  then 535); each attempt is added to
                                  xoauth2.jsonl in --maildir
  --reject ADDR                   answer 550 to RCPT TO this address (repeatable)
  --stall                         never answer the message text (DATA)
  --port N                        listen on port N (default: any free port)
  --defer ADDR                    answer 451 to the first RCPT TO this address,
                                  accept it from then on (repeatable)
  --drop-every N                  cut every Nth connection (the Nth, 2Nth, ...)
  --drop-at mail|data             where: on MAIL FROM (nothing delivered), or
                                  after the message was stored, before the reply
                                  to it (delivered, but the client cannot know)
"""
import argparse
import asyncio
import base64
import email
import email.policy
import hashlib
import hmac
import json
import os
import secrets
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, MISSING


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.connections = 0
        self.deferred = set()
        self.user = self.password = None
        if args.auth:
            self.user, self.password = args.auth.split(":", 1)

    # Offered as "CRAM-MD5" by aiosmtpd's naming rule.
    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s@orvalet-test>" % secrets.token_hex(8)
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False)  # the refusal was already sent
        try:
            user, digest = answer.decode().rsplit(" ", 1)
        except ValueError:
            return AuthResult(success=False, handled=False)
        expected = hmac.new(self.password.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = user == self.user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False, auth_data={"login": user, "mechanism": "CRAM-MD5"})

    # Offered only with --xoauth2 (see the factory).
    async def auth_XOAUTH2(self, server, args):
        if len(args) > 1:
            try:
                answer = base64.b64decode(args[1], validate=True)
            except ValueError:
                return AuthResult(success=False, handled=False)
        else:
            answer = await server.challenge_auth("")
            if answer is MISSING:
                return AuthResult(success=False)
        fields = dict(f.split("=", 1) for f in answer.decode("utf-8", "replace").split("\x01") if "=" in f)
        user = fields.get("user", "")
        token = fields.get("auth", "")[len("Bearer "):] if fields.get("auth", "").startswith("Bearer ") else ""
        want_user, token_file = self.args.xoauth2.split(":", 1)
        with open(token_file, encoding="utf-8") as f:
            current = f.read().strip()
        ok = user == want_user and token != "" and hmac.compare_digest(token, current)
        with open(os.path.join(self.args.maildir, "xoauth2.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"user": user, "token": token, "accepted": ok}) + "\n")
        if not ok:
            # RFC 7628 / the providers' XOAUTH2: an error challenge, which the
            # client answers with an empty (or ^A) response, then the refusal.
            error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.example.test/"})
            if await server.challenge_auth(error) is MISSING:
                return AuthResult(success=False)
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, handled=False, auth_data={"login": user, "mechanism": "XOAUTH2"})

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode()
        ok = login == self.user and auth_data.password.decode() == self.password
        return AuthResult(success=ok, handled=False, auth_data={"login": login, "mechanism": mechanism})

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if server.drop_at == "mail":
            server.transport.abort()
            return "421 4.3.2 Closing"  # never arrives
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.reject:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if address in self.args.defer and address not in self.deferred:
            self.deferred.add(address)
            return "451 4.7.1 <%s>: Try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.stall:
            await asyncio.sleep(3600)
        self.count += 1
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        body = message.get_body(("plain",))
        transport = server.transport
        tls = transport is not None and transport.get_extra_info("ssl_object") is not None
        record = {
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": tls or session.ssl is not None,
            "auth": session.auth_data if session.authenticated else None,
            "raw": raw.decode("utf-8", "replace"),
            "subject": str(message.get("Subject", "")),
            "from": str(message.get("From", "")),
            "to": str(message.get("To", "")),
            "date": str(message.get("Date", "")),
            "message_id": str(message.get("Message-ID", "")),
            "content_type": message.get_content_type(),
            "charset": message.get_content_charset(),
            # Line ends as Python reads text: "\n".
            "body": body.get_content().replace("\r\n", "\n") if body is not None else None,
            "defects": [type(d).__name__ for d in message.defects],
        }
        path = os.path.join(self.args.maildir, "%d.json" % self.count)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(path + ".tmp", path)
        if server.drop_at == "data":
            server.transport.abort()
        return "250 2.0.0 Message accepted"


def follow_parent():
    """Ends this server with the test that started it, even when the test crashes."""
    try:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


def release_output():
    """Lets go of the test's output pipes, which a test runner waits on."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    os.close(devnull)


def tls_context(args):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    return context


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--tls", choices=["plain", "starttls", "implicit"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--no-cram-md5", action="store_true")
    parser.add_argument("--xoauth2")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--defer", action="append", default=[])
    parser.add_argument("--drop-every", type=int, default=0)
    parser.add_argument("--drop-at", choices=["mail", "data"], default="mail")
    args = parser.parse_args()

    handler = Handler(args)
    context = tls_context(args) if args.tls != "plain" else None
    loop = asyncio.get_running_loop()

    def factory():
        handler.connections += 1
        cut = args.drop_every > 0 and handler.connections % args.drop_every == 0
        smtp = SMTP(
            handler,
            hostname="orvalet-test",
            tls_context=context if args.tls == "starttls" else None,
            authenticator=handler.authenticate if args.auth else None,
            auth_required=args.auth_required,
            auth_require_tls=False,
            auth_exclude_mechanism=((["CRAM-MD5"] if args.no_cram_md5 else []) if args.auth
                                    else ["PLAIN", "LOGIN", "CRAM-MD5"]) + ([] if args.xoauth2 else ["XOAUTH2"]),
            loop=loop,
        )
        smtp.drop_at = args.drop_at if cut else None
        return smtp

    server = await loop.create_server(
        factory, host="127.0.0.1", port=args.port, ssl=context if args.tls == "implicit" else None
    )
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    release_output()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set_result, None)
    await stop
    server.close()


if __name__ == "__main__":
    follow_parent()
    asyncio.run(main())
