#!/usr/bin/python3
"""An FTP server for tests that shows what a well-behaved ProFTPD can't: servers that lack a
command, refuse a listing in one of the ways real servers do, send slowly, or never answer.

Usage: scripted_ftp_server.py MODE PORT USER PASSWORD HOME [THROTTLE_BYTES_PER_SECOND]

Listens on 127.0.0.1:PORT only. Every mode but "silent" is python3-pyftpdlib with one user whose
home folder HOME is "/" and who may do everything there. Logs go to stderr.
"""

import itertools
import logging
import signal
import socket
import sys

LISTING_COMMANDS = ("LIST", "NLST", "MLSD")
MODES = (
    "normal",
    "no-machine-listing",
    "no-list-all",
    "no-modification-time",
    "refuse-list-450",
    "refuse-after-150",
    "throttled-download",
    "silent",
    "stall-on-mkd",
    "drop-on-mkd",
    "out-of-space",
    "write-only-incoming",
    "pwd-home",
    "pwd-drive",
    "pwd-refused",
    "ls-ld-listing",
    "one-session",
    "goodbye-after-mkd",
    "no-active-connect",
    "vague-refusals",
    "two-sessions",
)

# The two-sessions mode: vsftpd's max_per_ip=2, which turns a third session away at its greeting.
# A session's end is seen a little late, as a server busy sending a file sees the client go only
# when the data connection breaks.
SESSION_LIMIT = 2
SESSION_END_SEEN_AFTER_SECONDS = 0.3

# What PWD answers in the pwd-* modes: a server that does not chroot its users, a Windows server,
# and one without PWD.
PWD_REPLIES = {
    "pwd-home": '257 "/home/kestrova/" is the current directory.',
    "pwd-drive": '257 "C:/Users/kestrova" is the current directory.',
    "pwd-refused": "502 Command not implemented.",
}


def serve_silently(port):
    """Accepts connections and holds them open without sending a byte: a server that hangs
    after the TCP handshake, for the client's time-outs."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    held = []
    while True:
        connection, address = listener.accept()
        logging.info("holding a silent connection from %s:%d", *address)
        held.append(connection)


def vague_refusal(fs, cmd, arg):
    """The reply of a server whose refusals of a file name no reason, or None to go on: pure-ftpd
    for a file in a folder it may not read, vsftpd for a missing file (SIZE and RETR alike) and
    for one it may not open (it tells the size of a file it can't read)."""
    import os
    path = fs.ftpnorm(arg)
    if path.startswith("/locked/"):
        return "550 Can't check for file existence"
    if not fs.lexists(fs.ftp2fs(path)):
        return "550 Could not get file size." if cmd == "SIZE" else "550 Failed to open file."
    if cmd == "RETR" and os.path.basename(path).startswith("unreadable"):
        return "550 Failed to open file."
    return None


def make_handler(mode, throttle):
    import os
    from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler, ThrottledDTPHandler

    class ScriptedHandler(FTPHandler):
        banner = "Kestrova scripted FTP server (%s) ready." % mode
        proto_cmds = FTPHandler.proto_cmds.copy()

        def _drop_data_connection(self):
            # A refused listing leaves no data connection waiting, as on the servers that do it.
            self._shutdown_connecting_dtp()
            if self.data_channel is not None:
                self.data_channel.close()
                self.data_channel = None

        sessions = set()
        # Counted from the greeting until a while after the end (two-sessions mode).
        counted_sessions = set()
        session_numbers = itertools.count(1)
        session_number = None

        def handle(self):
            if mode == "two-sessions":
                if len(ScriptedHandler.counted_sessions) >= SESSION_LIMIT:
                    self.respond("421 There are too many connections from your internet address.")
                    self.close_when_done()
                    return
                self.session_number = next(ScriptedHandler.session_numbers)
                ScriptedHandler.counted_sessions.add(self.session_number)
            super().handle()

        def close(self):
            if mode == "two-sessions" and self.session_number in ScriptedHandler.counted_sessions:
                # A connection that never logged in (the test's look whether the port is open)
                # is gone at once.
                late = SESSION_END_SEEN_AFTER_SECONDS if self.authenticated else 0
                self.ioloop.call_later(late, ScriptedHandler.counted_sessions.discard, self.session_number)
            super().close()

        def on_login(self, username):
            ScriptedHandler.sessions.add(id(self))

        def on_disconnect(self):
            ScriptedHandler.sessions.discard(id(self))

        def pre_process_command(self, line, cmd, arg):
            if mode == "one-session" and cmd == "USER" and ScriptedHandler.sessions - {id(self)}:
                # One session at a time: the next is turned away as vsftpd's max_clients does.
                self.respond("421 Too many connections.")
                self.close_when_done()
                return
            if self.authenticated:
                if mode == "no-list-all" and cmd == "LIST" and arg.startswith("-"):
                    # Servers without ls-style options take "-a" for a path and call it bad syntax.
                    self.respond("501 Syntax error in parameters or arguments.")
                    return
                if mode in PWD_REPLIES and cmd == "PWD":
                    self.respond(PWD_REPLIES[mode])
                    return
                if mode == "no-modification-time" and cmd == "MFMT":
                    self.respond("502 Command not implemented.")
                    return
                if mode == "refuse-list-450" and cmd in LISTING_COMMANDS:
                    self._drop_data_connection()
                    self.respond("450 Requested file action not taken: listing unavailable.")
                    return
                if mode == "stall-on-mkd" and cmd == "MKD":
                    # A server that hangs in the middle of a session: no reply, ever.
                    return
                if mode == "drop-on-mkd" and cmd == "MKD":
                    # A server (or a middlebox) that drops the session mid-exchange.
                    self.close()
                    return
                if mode == "out-of-space" and cmd in ("MKD", "STOR", "APPE"):
                    self._drop_data_connection()
                    self.respond("552 Requested file action aborted: exceeded storage allocation.")
                    return
                if mode == "write-only-incoming" and cmd in ("CWD", "RETR") + LISTING_COMMANDS and \
                        (arg or self.fs.cwd).rstrip("/").startswith("/incoming"):
                    # An anonymous server's drop box: uploads go in, nobody may look inside.
                    self._drop_data_connection()
                    self.respond("550 /incoming: Permission denied")
                    return
                if mode == "refuse-after-150" and cmd in LISTING_COMMANDS:
                    self.respond("150 Opening data connection for directory listing.")
                    self._drop_data_connection()
                    self.respond("451 Requested action aborted: local error in processing.")
                    return
                if mode == "ls-ld-listing" and cmd == "LIST":
                    # "ls -ld"-style servers take the options and list a path argument as ls
                    # would: the argument itself when it is not a folder it can read.
                    words = arg.split(" ", 1)
                    if words[0].startswith("-"):
                        arg = words[1] if len(words) > 1 else ""
                    line = ("LIST " + arg).strip()
                if mode == "ls-ld-listing" and cmd == "CWD" and \
                        os.path.basename((arg or "").rstrip("/")) == "locked":
                    self.respond("550 %s: Permission denied" % arg)
                    return
                if mode == "vague-refusals" and cmd in ("SIZE", "MDTM", "RETR"):
                    refusal = vague_refusal(self.fs, cmd, arg)
                    if refusal:
                        self._drop_data_connection()
                        self.respond(refusal)
                        return
                if mode == "no-active-connect" and cmd in ("PORT", "EPRT"):
                    # Says yes and never connects: the client waits for a data connection that
                    # does not come.
                    self.respond("200 Active data connection established.")
                    return
            super().pre_process_command(line, cmd, arg)

        def ftp_LIST(self, path):
            if mode == "ls-ld-listing":
                if not self.fs.lexists(path):
                    # "ls -ld missing" lists nothing, and such servers send an empty listing.
                    self.push_dtp_data(b"", cmd="LIST")
                    return path
                if self.fs.isdir(path) and os.path.basename(path.rstrip("/")) == "locked":
                    # An unreadable folder lists itself.
                    basedir, name = os.path.split(path.rstrip("/"))
                    producer = BufferedIteratorProducer(self.fs.format_list(basedir, [name]))
                    self.push_dtp_data(producer, isproducer=True, cmd="LIST")
                    return path
            return super().ftp_LIST(path)

        def ftp_MKD(self, path):
            made = super().ftp_MKD(path)
            if mode == "goodbye-after-mkd":
                # An idle time-out as vsftpd and ProFTPD say it: 421, then the end.
                self.respond("421 Timeout.")
                self.close_when_done()
            return made

    if mode in ("no-machine-listing", "no-list-all", "ls-ld-listing"):
        # Without them in the command table, pyftpdlib answers 500 "not understood" and FEAT
        # leaves MLST out, like an old server.
        del ScriptedHandler.proto_cmds["MLSD"]
        del ScriptedHandler.proto_cmds["MLST"]
    if mode == "no-modification-time":
        # Not advertised in FEAT either; the command itself gets 502 above.
        del ScriptedHandler.proto_cmds["MFMT"]
    if mode in ("throttled-download", "two-sessions"):
        class SlowDataHandler(ThrottledDTPHandler):
            write_limit = throttle
        ScriptedHandler.dtp_handler = SlowDataHandler
    return ScriptedHandler


def main():
    if len(sys.argv) not in (6, 7) or sys.argv[1] not in MODES:
        sys.stderr.write(__doc__ + "\nModes: " + ", ".join(MODES) + "\n")
        return 2
    mode, port, user, password, home = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    throttle = int(sys.argv[6]) if len(sys.argv) == 7 else 64 * 1024
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,
                        format="%(asctime)s %(levelname)s %(message)s")
    # SIGTERM from the test's launcher ends the server at once.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    if mode == "silent":
        serve_silently(port)
        return 0

    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    handler = make_handler(mode, throttle)
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", port), handler)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
