#!/usr/bin/python3
"""The tests' SMTP peer: an aiosmtpd server on a loopback port that asks for STARTTLS and an
authenticated login before any mail, logs what the client does and keeps every message.

    smtp-standin.py --cert server.pem --key server.key --log FILE --out FOLDER
                    [--port N] [--user U --password P] [--refuse-starttls] [--time-limit S]
                    [--plain [--plain-auth-required]]

--plain offers AUTH on the unencrypted connection and takes mail without STARTTLS (a server
that would accept a password in the clear); with --plain-auth-required it refuses mail
until a login.

Log lines (one per event, flushed at once): "CONNECT", "EHLO <name>", "STARTTLS",
"AUTH <mechanism> ok=<True|False>", "MAIL FROM:<address>", "RCPT TO:<address>",
"MESSAGE <file>". Messages are saved as FOLDER/message-<n>.eml. Once listening it prints
"READY <port>" on stdout; it stops by itself after the time limit. Run it with Debian's
/usr/bin/python3 (python3-aiosmtpd).
"""
import argparse
import asyncio
import logging
import os
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, text):
        with self._lock:
            self._file.write(text + "\n")
            self._file.flush()


class Handler:
    def __init__(self, log, out):
        self.log = log
        self.out = out
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.log.write("EHLO " + hostname)
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.log.write("MAIL FROM:<%s>" % address)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.log.write("RCPT TO:<%s>" % address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.out, "message-%d.eml" % self.count)
        with open(path, "wb") as f:
            f.write(envelope.original_content)
        self.log.write("MESSAGE " + path)
        return "250 Message accepted for delivery"


class Authenticator:
    def __init__(self, log, user, password):
        self.log = log
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        self.log.write("AUTH %s ok=%s" % (mechanism, ok))
        # handled=False: a refused login gets its 535 reply instead of a dropped connection.
        return AuthResult(success=ok, handled=False)


def make_server_class(log, refuse_starttls, ready):
    class LoggingSMTP(SMTP):
        def connection_made(self, transport):
            # The controller's own probe at start is not a client.
            if ready.is_set() and not getattr(self, "_qp_connected", False):
                self._qp_connected = True
                log.write("CONNECT")
            super().connection_made(transport)

        async def smtp_STARTTLS(self, arg):
            log.write("STARTTLS")
            if refuse_starttls:
                await self.push("454 4.7.0 TLS not available due to temporary reason")
                return
            await super().smtp_STARTTLS(arg)

    return LoggingSMTP


class StandinController(Controller):
    def __init__(self, server_class, *args, **kwargs):
        self._server_class = server_class
        super().__init__(*args, **kwargs)

    def factory(self):
        return self._server_class(self.handler, **self.SMTP_kwargs)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    # aiosmtpd warns about its own use of a deprecated attribute at every login.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", default="mailer")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--refuse-starttls", action="store_true")
    parser.add_argument("--time-limit", type=float, default=120)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--plain-auth-required", action="store_true")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    log = Log(args.log)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    ready = threading.Event()
    server_class = make_server_class(log, args.refuse_starttls, ready)

    controller = None
    for attempt in range(5):
        port = args.port or free_port()
        controller = StandinController(
            server_class, Handler(log, args.out), hostname="127.0.0.1", port=port,
            server_kwargs=dict(tls_context=context, require_starttls=not args.plain,
                               auth_required=not args.plain or args.plain_auth_required,
                               auth_require_tls=not args.plain,
                               authenticator=Authenticator(log, args.user, args.password)))
        try:
            controller.start()
            break
        except OSError:
            controller = None
            if args.port:
                raise
    if controller is None:
        sys.exit("no free port")
    ready.set()
    print("READY %d" % port, flush=True)
    try:
        deadline = time.monotonic() + args.time_limit
        while time.monotonic() < deadline:
            time.sleep(0.2)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
