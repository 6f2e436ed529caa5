#!/usr/bin/python3
"""What the demo's stand-in peers received, printed for a reader.

  peers.py mail MAILDIR            the mails the SMTP server kept (smtp_server.py's
                                   <n>.json files): envelope, headers, decoded body
  peers.py http CONTROL_PORT       the requests an HTTP stub recorded (http_stub.py's
                                   control port): request line, content type, the
                                   body as sent and its form fields decoded
  peers.py answer CONTROL_PORT JSON
                                   make the stub answer every request with JSON
                                   ({"status": 200, "body": ..., "content_type": ...})
Everything talks to 127.0.0.1 only.
"""
import glob
import json
import os
import sys
import urllib.parse
import urllib.request


def control(port, path, data=None):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read()


def indent(text, prefix="    "):
    return "\n".join(prefix + line for line in text.splitlines()) or prefix


def show_mail(maildir):
    files = sorted(glob.glob(os.path.join(maildir, "*.json")),
                   key=lambda p: int(os.path.basename(p).split(".")[0]))
    print("%d mail(s) received" % len(files))
    for path in files:
        with open(path, encoding="utf-8") as f:
            m = json.load(f)
        auth = m.get("auth") or {}
        print()
        print("  --- mail %s ---" % os.path.basename(path).split(".")[0])
        print("  MAIL FROM:  %s" % m["mail_from"])
        print("  RCPT TO:    %s" % ", ".join(m["rcpt_tos"]))
        print("  login:      %s" % ("%s (%s)" % (auth.get("login"), auth.get("mechanism")) if auth else "none"))
        print("  From:       %s" % m["from"])
        print("  To:         %s" % m["to"])
        print("  Subject:    %s" % m["subject"])
        print("  Date:       %s" % m["date"])
        print("  Content:    %s; charset=%s" % (m["content_type"], m["charset"]))
        if m.get("defects"):
            print("  Defects:    %s" % ", ".join(m["defects"]))
        print("  Body:")
        print(indent(m["body"] or ""))


def show_http(port):
    requests = json.loads(control(port, "/requests"))
    print("%d request(s) received" % len(requests))
    for n, r in enumerate(requests, 1):
        body = bytes.fromhex(r["body_hex"]).decode("utf-8", "replace")
        headers = {name.lower(): value for name, value in r["headers"]}
        print()
        print("  --- request %d: %s %s ---" % (n, r["method"], r["path"]))
        print("  Content-Type: %s" % headers.get("content-type", ""))
        print("  body as sent:")
        print(indent(body))
        if headers.get("content-type", "").startswith("application/x-www-form-urlencoded"):
            print("  form fields, decoded:")
            for name, value in urllib.parse.parse_qsl(body, keep_blank_values=True):
                print("    %-9s %s" % (name + ":", json.dumps(value, ensure_ascii=False)))
        if "answer" in r:
            print("  answered: %s %s" % (r["answer"].get("status", 200), r["answer"].get("body", "")))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "mail":
        show_mail(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "http":
        show_http(int(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "answer":
        control(int(sys.argv[2]), "/answers", json.dumps({"default": json.loads(sys.argv[3])}).encode())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
