# An SFTP server built on asyncssh, as appliances, test rigs and small services embed one: one
# account with a password (and the test client's key), every path served inside one folder, and
# no shell or command at all. With no process or session factory asyncssh refuses shell and exec
# requests and keeps the connection; beside password login it offers keyboard-interactive, which
# it answers by the same password check. A second name of the account takes the password by
# keyboard-interactive alone, as servers that leave passwords to PAM do. A third one, when it is
# given, has its connection ended as soon as a session on it ends, even a connection opened without
# one, as servers that take one command per login do: there every operation needs a connection of
# its own.
#
# Read from standard input by the interpreter (the account it runs as may not reach the checkout):
#   python3 - PORT HOST_KEY AUTHORIZED_KEYS SERVED_FOLDER
# with the account's names and password in VORN_ASYNCSSH_USER, VORN_ASYNCSSH_KEYBOARD_USER,
# VORN_ASYNCSSH_ONCE_USER (the third name; none when it is not set) and VORN_ASYNCSSH_PASSWORD.
#
# VORN_ASYNCSSH_PASSWORD_METHODS names the methods the account's first name takes a password by:
# "password", "keyboard-interactive", or both, comma-separated (the default); the third name goes by
# it too. The second name takes keyboard-interactive alone whatever it says. A test restarts the script on the same port, with the
# same host key and another value, to stand for a server whose set-up changed while the program runs
# (Tests/Support/SFTPTestOwnServer.h runs it so: on a port of the test's own, serving a folder of the
# test's own, with a log of its own).
#
# VORN_ASYNCSSH_END_ON_REFUSAL=1 makes it end the connection at once over a password or key it
# refuses instead of answering the refusal, as servers that guard themselves that way do.
#
# Every line goes to standard error, which the harness keeps as the service's log: each connection,
# each password checked (whichever method carried it), each login, each sftp session, and each
# connection's end, saying whether it had logged in.

import asyncio
import hmac
import logging
import os
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402

port, host_key, authorized_keys, served = sys.argv[1:5]
user = os.environ["VORN_ASYNCSSH_USER"]
keyboard_user = os.environ["VORN_ASYNCSSH_KEYBOARD_USER"]
once_user = os.environ.get("VORN_ASYNCSSH_ONCE_USER")
password = os.environ.pop("VORN_ASYNCSSH_PASSWORD")
end_on_refused = os.environ.get("VORN_ASYNCSSH_END_ON_REFUSAL") == "1"
methods = set(os.environ.get("VORN_ASYNCSSH_PASSWORD_METHODS", "password,keyboard-interactive").split(","))
if not methods or not methods <= {"password", "keyboard-interactive"}:
    sys.exit(f"VORN_ASYNCSSH_PASSWORD_METHODS names no method or one it does not know: {','.join(sorted(methods))}")

logging.basicConfig(stream=sys.stderr, level=logging.INFO, format="%(asctime)s %(message)s")
log = logging.getLogger("vorn-asyncssh")
# asyncssh's own lines would interleave with the ones the tests count.
logging.getLogger("asyncssh").setLevel(logging.WARNING)


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self.conn = conn
        peer = conn.get_extra_info("peername")
        self.address = peer[0]
        self.client = f"{peer[0]} port {peer[1]}"
        self.logged_in = False
        log.info("connection from %s", self.client)

    def connection_lost(self, exc):
        state = "after login" if self.logged_in else "before login"
        log.info("connection from %s closed %s", self.client, state)

    def begin_auth(self, username):
        self.username = username
        return True

    def check(self, username, attempt):
        accepted = username in (user, keyboard_user, once_user) and hmac.compare_digest(attempt.encode(),
                                                                                      password.encode())
        log.info("password %s for user '%s' from %s", "accepted" if accepted else "rejected", username, self.client)
        self.end_if_refused(accepted, "password")
        return accepted

    def end_if_refused(self, accepted, what):
        if not accepted and end_on_refused:
            log.info("ending the connection of %s over a refused %s", self.client, what)
            self.conn.abort()

    def password_auth_supported(self):
        return self.username != keyboard_user and "password" in methods

    def validate_password(self, username, attempt):
        return self.check(username, attempt)

    def kbdint_auth_supported(self):
        return self.username == keyboard_user or "keyboard-interactive" in methods

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        return len(responses) == 1 and self.check(username, responses[0])

    def public_key_auth_supported(self):
        return True

    def validate_public_key(self, username, key):
        accepted = username == user and self.keys.validate(key, self.address, self.address) is not None
        log.info("key %s for user '%s' from %s", "accepted" if accepted else "rejected", username, self.client)
        self.end_if_refused(accepted, "key")
        return accepted

    def auth_completed(self):
        self.logged_in = True
        log.info("user '%s' logged in from %s", self.username, self.client)


class Files(asyncssh.SFTPServer):
    def __init__(self, chan):
        log.info("sftp session opened")
        super().__init__(chan, chroot=served.encode())
        self.once = once_user is not None and chan.get_extra_info("username") == once_user

    def exit(self):
        log.info("sftp session ended")
        super().exit()
        if self.once:
            log.info("connection ended with its session")
            self.connection.close()


async def main():
    keys = asyncssh.read_authorized_keys(authorized_keys)

    def server():
        made = Server()
        made.keys = keys
        return made

    # As servers bind their port, so that a restart on it need not wait out the connections it closed.
    await asyncssh.create_server(server, "127.0.0.1", int(port), server_host_keys=[host_key], sftp_factory=Files,
                                 allow_scp=False, reuse_address=True)
    log.info("SFTP server listening on 127.0.0.1:%s", port)
    await asyncio.Event().wait()


asyncio.run(main())
