#!/usr/bin/python3
"""Apprise's Python API as the peer of a delivery benchmark, in one process:
COUNT notifications to a local sink, one at a time, each with its own
recipient, as a script built on Apprise would forward a queue.

  apprise_peer.py email PORT COUNT   mailto://127.0.0.1:PORT, plain SMTP, no login
  apprise_peer.py json URL COUNT     Apprise's generic JSON target (json://...)

Exit status 0 when every notification was taken.
"""
import sys

import apprise


def main():
    kind, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for i in range(1, count + 1):
        if kind == "email":
            url = "mailto://127.0.0.1:%s?from=reception@example.test&to=person%d@example.test" % (target, i)
        else:
            url = target
        notifier = apprise.Apprise()
        if not notifier.add(url):
            sys.exit("apprise_peer.py: Apprise does not take %s" % url)
        if not notifier.notify(title="Subject %d" % i, body="Please call back about message %d" % i):
            sys.exit("apprise_peer.py: notification %d was not taken" % i)


if __name__ == "__main__":
    main()
