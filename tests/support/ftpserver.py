"""A pyftpdlib FTP server for the tests: one user on 127.0.0.1 with a free port.

Prints the port on the first line of stdout, then serves until killed. Every command the server
receives is appended to the trace file (PASS without its argument). Switches make the server
misbehave the way real servers and routers do.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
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
args = parser.parse_args()

trace = open(args.trace, "a", encoding="utf-8")


class Handler(FTPHandler):
    auth_failed_timeout = 0.1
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
        super().pre_process_command(line, cmd, arg)

    def respond(self, resp, logfun=logging.debug):
        if args.no_transfer_reply and resp.startswith("226"):
            return
        super().respond(resp, logfun)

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
