"""A pyftpdlib FTP server for the tests: one user on 127.0.0.1 with a free port.

Prints the port on the first line of stdout, then serves until killed. Every command the server
receives is appended to the trace file (PASS without its argument). Switches make the server
misbehave the way real servers and routers do.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
import hashlib
import os
import zlib

from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

LONG_GREETING = ("Welcome to the test server, whose greeting takes several lines of text\r\n"
                 " 230 a line that only looks like a reply\r\n"
                 "221 a line with another code\r\n"
                 "220-a line that continues the greeting")

parser = argparse.ArgumentParser()
parser.add_argument("--home", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--trace", required=True)
parser.add_argument("--refuse", action="append", default=[], help="commands answered with 502")
parser.add_argument("--mute", action="append", default=[], help="commands never answered")
parser.add_argument("--port-never-connects", action="store_true",
                    help="PORT is accepted, but the data connection is never made")
parser.add_argument("--echo-password", action="store_true",
                    help="a refused PASS repeats the password in its reply")
parser.add_argument("--no-transfer-reply", action="store_true",
                    help="a finished transfer is never confirmed")
parser.add_argument("--long-greeting", action="store_true")
parser.add_argument("--login-dir", help="the folder a login starts in, below the home folder")
parser.add_argument("--tls", metavar="PEM", help="offer AUTH TLS with this certificate and key")
parser.add_argument("--require-session-reuse", action="store_true",
                    help="a TLS data connection that does not resume the control session is refused")
parser.add_argument("--drop-data-after", type=int, default=0, metavar="BYTES",
                    help="an upload's data connection is cut once it has brought more than BYTES")
parser.add_argument("--no-rename-over", action="store_true",
                    help="RNTO onto an existing file is refused")
parser.add_argument("--damage-stored", choices=["short", "flip"],
                    help="every upload is stored damaged: 3 bytes short, or with one byte flipped")
parser.add_argument("--hash", action="append", default=[],
                    help="checksum commands offered: HASH, XSHA256, XSHA1, XMD5, XCRC")
args = parser.parse_args()

# Names are bytes: a name that is not UTF-8 reaches the file system unchanged.
trace = open(args.trace, "a", encoding="utf-8", errors="surrogateescape")

if args.tls:
    from OpenSSL._util import lib as openssl
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
    BaseHandler, BaseData = TLS_FTPHandler, TLS_DTPHandler
else:
    BaseHandler, BaseData = FTPHandler, DTPHandler


class Data(BaseData):
    def handle_ssl_established(self):
        if args.require_session_reuse and not openssl.SSL_session_reused(self.socket._ssl):
            self._resp = ("522 SSL connection failed: session reuse required", logging.debug)
            self.close()

    # pyftpdlib binds handle_read_event to its own handle_read, so this is the hook.
    def handle_read_event(self):
        super().handle_read_event()
        if args.drop_data_after and self.tot_bytes_received > args.drop_data_after and not self._closed:
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self._error = True  # no TLS goodbye: the line is simply cut
            self.close()


class Handler(BaseHandler):
    auth_failed_timeout = 0.1
    unicode_errors = "surrogateescape"
    dtp_handler = Data
    if args.tls:
        certfile = args.tls
    if args.long_greeting:
        banner = LONG_GREETING

    def pre_process_command(self, line, cmd, arg):
        trace.write((cmd if cmd == "PASS" else line) + "\n")
        trace.flush()
        if cmd in args.mute:
            return
        if cmd in args.refuse:
            self.respond("502 %s refused by this server." % cmd)
            return
        if cmd == "PORT" and args.port_never_connects:
            self.respond("200 PORT command successful.")
            return
        if cmd == "PASS" and args.echo_password and arg != args.password:
            self.respond("530 Password %s is not right." % arg)
            return
        if cmd == "RNTO" and args.no_rename_over and self._rnfr \
                and os.path.exists(self.fs.ftp2fs(self.fs.ftpnorm(arg))):
            self._rnfr = None
            self.respond("553 Renaming onto an existing file is not allowed.")
            return
        if cmd in args.hash or cmd == "FEAT" and args.hash:
            getattr(self, "checksum_" + cmd)(arg)
            return
        super().pre_process_command(line, cmd, arg)

    def checksum_FEAT(self, arg):
        features = ["UTF8", "SIZE", "MLST type*;size*;modify*;", "EPSV", "EPRT"]
        if args.tls:
            features += ["AUTH TLS", "PBSZ", "PROT"]
        for command in args.hash:
            features.append("HASH SHA-256*;SHA-1;MD5" if command == "HASH" else command)
        self.push("211-Features:\r\n" + "".join(" %s\r\n" % f for f in features))
        self.respond("211 End")

    def checksum_data(self, arg):
        path = self.fs.ftp2fs(self.fs.ftpnorm(arg))
        with open(path, "rb") as f:
            return f.read()

    def checksum_HASH(self, arg):
        data = self.checksum_data(arg)
        digest = hashlib.sha256(data).hexdigest()
        # A reply goes out as UTF-8: a name that is not is echoed with its odd bytes replaced.
        shown = arg.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
        self.respond("213 SHA-256 0-%d %s %s" % (len(data), digest, shown))

    def checksum_XSHA256(self, arg):
        self.respond("250 " + hashlib.sha256(self.checksum_data(arg)).hexdigest())

    def checksum_XSHA1(self, arg):
        self.respond("250 " + hashlib.sha1(self.checksum_data(arg)).hexdigest().upper())

    def checksum_XMD5(self, arg):
        self.respond("250 " + hashlib.md5(self.checksum_data(arg)).hexdigest())

    def checksum_XCRC(self, arg):
        self.respond("250 %08X" % (zlib.crc32(self.checksum_data(arg)) & 0xFFFFFFFF))

    def respond(self, resp, logfun=logging.debug):
        if args.no_transfer_reply and resp.startswith("226"):
            return
        super().respond(resp, logfun)

    def on_file_received(self, file):
        if not args.damage_stored:
            return
        with open(file, "r+b") as f:
            data = f.read()
            if args.damage_stored == "short":
                f.truncate(max(0, len(data) - 3))
            elif data:
                f.seek(len(data) // 2)
                f.write(bytes([data[len(data) // 2] ^ 0x20]))

    def handle_auth_success(self, home, password, msg_login):
        super().handle_auth_success(home, password, msg_login)
        if args.login_dir:
            self.fs.cwd = args.login_dir

    def ftp_ABOR(self, line):
        # pyftpdlib keeps a STOR that waits for its data connection across ABOR; drop it.
        if self._in_dtp_queue is not None:
            self._in_dtp_queue[0].close()
            self._in_dtp_queue = None
            self.respond("426 Transfer aborted.")
            self.respond("226 ABOR command successful.")
            return
        super().ftp_ABOR(line)


logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(handle_exit=False)
