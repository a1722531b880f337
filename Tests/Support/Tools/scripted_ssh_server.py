#!/usr/bin/python3
"""A small SSH/SFTP server for client tests that need behaviour OpenSSH won't show on demand.

Modes:
  none          the user logs in with the "none" method (no password asked), SFTP served
  kbdint        only keyboard-interactive: two prompts, both must be answered with the password
  publickey     only publickey offered, and every key refused
  silent        accepts TCP connections and never sends a byte (handshake time-outs)
  stallAuth     completes the handshake, then never answers a login request
  stallSftp     accepts the password, then never answers the session channel request
  dropSftp      accepts the password, then hangs up when the session channel is asked for
  noRealpath    SFTP where resolving a path (the start folder) answers with a failure status
  stallRealpath SFTP where resolving a path never gets an answer
  dropRealpath  SFTP where resolving a path hangs up the connection
  dropOnAuth    closes the connection when the password arrives (a network failure mid-login)
  closeFails    password login and SFTP, but closing a file opened for writing answers
                SSH_FX_QUOTA_EXCEEDED (15) after the data was accepted
Served files live under --root; SFTP paths are taken relative to it. In every mode that
serves SFTP, a stat of a path named "never-answers" gets no answer at all (operation time-outs)
and one named "hang-up" ends the server process (a connection lost mid-operation).
"""
import argparse
import os
import socket
import sys
import threading
import time

import paramiko
from paramiko.sftp import CMD_CLOSE

parser = argparse.ArgumentParser()
parser.add_argument("--mode", required=True)
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--user", default="tester")
parser.add_argument("--password", default="secret")
parser.add_argument("--root", required=True)
args = parser.parse_args()

HOST_KEY = paramiko.ECDSAKey.generate(bits=256)
QUOTA_EXCEEDED = 15


def local(path):
    path = path.decode("utf-8", "surrogateescape") if isinstance(path, bytes) else path
    cleaned = os.path.normpath("/" + path).lstrip("/")
    return os.path.join(args.root, cleaned)


class Handle(paramiko.SFTPHandle):
    def stat(self):
        try:
            return paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)


class Files(paramiko.SFTPServerInterface):
    def __init__(self, server, *arguments, **keywords):
        super().__init__(server, *arguments, **keywords)
        self.ssh_server = server

    def canonicalize(self, path):
        if args.mode == "noRealpath":
            raise OSError("no start folder here")  # paramiko answers with SSH_FX_FAILURE
        if args.mode == "stallRealpath":
            time.sleep(3600)
        if args.mode == "dropRealpath":
            self.ssh_server.connection.shutdown(socket.SHUT_RDWR)
            self.ssh_server.connection.close()
        return os.path.normpath("/" + (path.decode() if isinstance(path, bytes) else path))

    def list_folder(self, path):
        try:
            entries = []
            for name in os.listdir(local(path)):
                attributes = paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(local(path), name)))
                attributes.filename = name
                entries.append(attributes)
            return entries
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)

    def stat(self, path):
        if os.path.basename(local(path)) == "never-answers":
            time.sleep(3600)
        if os.path.basename(local(path)) == "hang-up":
            os._exit(0)
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(local(path)))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)

    def lstat(self, path):
        if os.path.basename(local(path)) in ("never-answers", "hang-up"):
            return self.stat(path)
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(local(path)))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)

    def open(self, path, flags, attr):
        try:
            descriptor = os.open(local(path), flags, 0o644)
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        mode = "r+b" if flags & os.O_RDWR else ("wb" if flags & os.O_WRONLY else "rb")
        if flags & os.O_APPEND:
            mode = "ab"
        handle = Handle(flags)
        handle.filename = path
        handle.written_to = bool(flags & (os.O_WRONLY | os.O_RDWR))
        stream = os.fdopen(descriptor, mode)
        handle.readfile = stream
        handle.writefile = stream
        return handle

    def remove(self, path):
        try:
            os.remove(local(path))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        return paramiko.SFTP_OK

    def mkdir(self, path, attr):
        try:
            os.mkdir(local(path))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        return paramiko.SFTP_OK


class ClosingFailsServer(paramiko.SFTPServer):
    """Answers the close of a file written to with a quota error, as a server does that only
    finds out at close time (a quota checked on flush, a network file system)."""

    def _process(self, t, request_number, msg):
        if t == CMD_CLOSE:
            position = msg.packet.tell()
            handle = msg.get_binary()
            entry = self.file_table.get(handle)
            if entry is not None and getattr(entry, "written_to", False):
                entry.close()
                del self.file_table[handle]
                self._send_status(request_number, QUOTA_EXCEEDED, "Disk quota exceeded")
                return
            msg.packet.seek(position)
        return super()._process(t, request_number, msg)


class Server(paramiko.ServerInterface):
    def __init__(self, connection):
        self.connection = connection

    def get_allowed_auths(self, username):
        if args.mode == "stallAuth":
            time.sleep(3600)
        if args.mode == "kbdint":
            return "keyboard-interactive"
        if args.mode == "publickey":
            return "publickey"
        return "password"

    def check_auth_none(self, username):
        if args.mode == "stallAuth":
            time.sleep(3600)
        if args.mode == "none" and username == args.user:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_password(self, username, password):
        if args.mode == "dropOnAuth":
            self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
            return paramiko.AUTH_FAILED
        if args.mode in ("kbdint", "publickey"):
            return paramiko.AUTH_FAILED
        if username == args.user and password == args.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_publickey(self, username, key):
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if args.mode != "kbdint":
            return paramiko.AUTH_FAILED
        query = paramiko.InteractiveQuery("Login", "Two questions")
        query.add_prompt("Password: ", False)
        query.add_prompt("Password again: ", False)
        return query

    def check_auth_interactive_response(self, responses):
        if len(responses) == 2 and all(answer == args.password for answer in responses):
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if args.mode == "stallSftp":
            time.sleep(3600)
        if args.mode == "dropSftp":
            self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
            return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve(connection):
    if args.mode == "silent":
        try:
            connection.recv(1 << 16)
            time.sleep(3600)
        finally:
            connection.close()
        return
    transport = paramiko.Transport(connection)
    transport.add_server_key(HOST_KEY)
    subsystem = ClosingFailsServer if args.mode == "closeFails" else paramiko.SFTPServer
    transport.set_subsystem_handler("sftp", subsystem, Files)
    try:
        transport.start_server(server=Server(connection))
        while transport.is_active():
            time.sleep(0.1)
    except Exception as error:  # a client that hangs up mid-way ends only its own connection
        print("connection ended:", error, flush=True)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", args.port))
listener.listen(16)
print("listening on", args.port, "mode", args.mode, flush=True)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
