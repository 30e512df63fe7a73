"""A port that stands for a firewall limiting new connections from one address: it carries each
connection to the server, and refuses (takes it and resets it at once, before the server's banner)
every connection made once LIMIT were made within the last SPAN seconds, refused ones counted too,
as a rate limit such as `ufw limit` or fail2ban does.

    python3 limited-relay.py LISTEN_PORT SERVER_HOST SERVER_PORT LIMIT SPAN COUNTS_FILE

Writes "CARRIED REFUSED" to COUNTS_FILE after each connection it takes, and prints "ready" once it
listens.
"""
import collections
import selectors
import socket
import struct
import sys
import time

listen_port, host, port, limit, span, counts_file = (int(sys.argv[1]), sys.argv[2], int(sys.argv[3]),
                                                     int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", listen_port))
listener.listen(64)
listener.setblocking(False)
selector = selectors.DefaultSelector()
selector.register(listener, selectors.EVENT_READ)
made = collections.deque()
carried = refused = 0
peer = {}
print("ready", flush=True)


def write_counts():
    with open(counts_file, "w") as out:
        out.write(f"{carried} {refused}\n")


def close(sock):
    other = peer.pop(sock, None)
    for s in (sock, other):
        if s is None:
            continue
        peer.pop(s, None)
        try:
            selector.unregister(s)
        except (KeyError, ValueError):
            pass
        s.close()


while True:
    for key, _ in selector.select():
        sock = key.fileobj
        if sock is listener:
            client, _ = listener.accept()
            now = time.monotonic()
            while made and now - made[0] >= span:
                made.popleft()
            beyond = len(made) >= limit
            made.append(now)
            if beyond:
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                client.close()
                refused += 1
            else:
                server = socket.create_connection((host, port))
                for s in (client, server):
                    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                peer[client], peer[server] = server, client
                selector.register(client, selectors.EVENT_READ)
                selector.register(server, selectors.EVENT_READ)
                carried += 1
            write_counts()
            continue
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            close(sock)
            continue
        try:
            peer[sock].sendall(data)
        except (OSError, KeyError):
            close(sock)
