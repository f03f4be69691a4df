#!/usr/bin/python3
"""The client of search_bounds.sh: peers that ask for every row of the worklist and read nothing.

  search_bounds_client.py unread PORT COUNT ADDRESSES
      COUNT associations at once from the comma-separated source ADDRESSES in turn, each with a
      receive buffer of 16 KiB, each sending one universal C-FIND and reading nothing of its answer.
      Prints how many were answered (their answer began) once each was, or was refused; they stay
      until standard input ends, then all are closed at once.
"""
import os
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from request_bounds_client import associate_rq, element, find_command, pdata, receive_pdu  # noqa: E402


def universal_identifier():
    keys = [(0x0008, 0x0050), (0x0010, 0x0010), (0x0010, 0x0020), (0x0010, 0x0030), (0x0010, 0x2000),
            (0x0032, 0x1060)]
    return b"".join(element(group, number, b"") for group, number in keys)


def unread(port, count, addresses):
    held, refused = [], 0
    for index in range(count):
        connection = socket.socket()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        try:
            connection.bind((addresses[index % len(addresses)], 0))
            connection.settimeout(60)
            connection.connect(("127.0.0.1", port))
            connection.sendall(associate_rq("STRANGER"))
            if receive_pdu(connection)[:1] != b"\x02":
                raise ConnectionError("not accepted")
            connection.sendall(find_command() + pdata(0x02, universal_identifier()))
            held.append(connection)
        except OSError:
            refused += 1
            connection.close()
    answered = 0
    for connection in held:
        waiting = select.poll()
        waiting.register(connection, select.POLLIN)
        answered += bool(waiting.poll(60000))
    print(f"{answered} answered, {refused} refused", flush=True)
    sys.stdin.read()
    for connection in held:
        connection.close()


if __name__ == "__main__":
    if sys.argv[1] == "unread":
        unread(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split(","))
