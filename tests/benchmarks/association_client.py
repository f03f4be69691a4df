#!/usr/bin/python3
"""The client of association_cost.sh: associations one after another, each started `spacing` ms
after the one before (0: back to back), so that the server's cost of one that comes alone can be
told from one in a stream.

  association_client.py dicom PORT COUNT SPACING_MS [CA CERT KEY]
      A-ASSOCIATE-RQ, C-ECHO-RQ, A-RELEASE-RQ, each answer awaited; over mutual TLS 1.3 when the
      three files are given.
  association_client.py line PORT COUNT SPACING_MS CA CERT KEY
      A mutual TLS 1.3 handshake, one line sent and its answer read (openssl s_server -rev).

Prints "done N failed M".
"""
import socket
import ssl
import struct
import sys
import time


def ae(title):
    return title.encode().ljust(16)


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def element(group, number, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", group, number, len(value)) + value


VERIFICATION = b"1.2.840.10008.1.1"
ASSOCIATE_RQ_BODY = (
    struct.pack(">HH", 1, 0) + ae("RERAZ") + ae("BENCH") + bytes(32)  # called, then calling
    + item(0x10, b"1.2.840.10008.3.1.1.1")
    + item(0x20, bytes([1, 0, 0, 0]) + item(0x30, VERIFICATION) + item(0x40, b"1.2.840.10008.1.2"))
    + item(0x50, item(0x51, struct.pack(">I", 16384))))
ASSOCIATE_RQ = struct.pack(">BBI", 0x01, 0, len(ASSOCIATE_RQ_BODY)) + ASSOCIATE_RQ_BODY
_command = (element(0, 0x0002, VERIFICATION) + element(0, 0x0100, struct.pack("<H", 0x0030))
            + element(0, 0x0110, struct.pack("<H", 1)) + element(0, 0x0800, struct.pack("<H", 0x0101)))
_command = element(0, 0x0000, struct.pack("<I", len(_command))) + _command
_pdv = struct.pack(">IBB", len(_command) + 2, 1, 0x03) + _command
ECHO_RQ = struct.pack(">BBI", 0x04, 0, len(_pdv)) + _pdv
RELEASE_RQ = struct.pack(">BBI", 0x05, 0, 4) + bytes(4)


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def receive_pdu(connection):
    header = receive_exactly(connection, 6)
    return header[0], receive_exactly(connection, struct.unpack(">I", header[2:])[0])


def tls_context(ca, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_verify_locations(ca)
    context.load_cert_chain(cert, key)
    return context


def connect(port, context):
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if context is None:
        return connection
    return context.wrap_socket(connection, server_hostname="127.0.0.1")


def dicom_association(port, context):
    with connect(port, context) as connection:
        connection.sendall(ASSOCIATE_RQ)
        if receive_pdu(connection)[0] != 0x02:
            return False
        connection.sendall(ECHO_RQ)
        if receive_pdu(connection)[0] != 0x04:
            return False
        connection.sendall(RELEASE_RQ)
        return receive_pdu(connection)[0] == 0x06


def line_round_trip(port, context):
    with connect(port, context) as connection:
        connection.sendall(b"ping\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = connection.recv(100)
            if not chunk:
                return False
            answer += chunk
        return True


def main():
    mode, port, count, spacing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]) / 1000
    context = tls_context(*sys.argv[5:8]) if len(sys.argv) >= 8 else None
    run = dicom_association if mode == "dicom" else line_round_trip
    done = failed = 0
    next_start = time.monotonic()
    for _ in range(count):
        delay = next_start - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        next_start = time.monotonic() + spacing
        try:
            ok = run(port, context)
        except (OSError, ConnectionError):
            ok = False
        done += ok
        failed += not ok
    print("done %d failed %d" % (done, failed))


main()
