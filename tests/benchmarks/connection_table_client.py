#!/usr/bin/python3
"""The client of connection_table.sh: strangers that fill the connection table, and the modalities
and senders that must be served meanwhile.

  connection_table_client.py strangers DICOM_PORT HL7_PORT ADDRESSES PER_ADDRESS [EXTRA]
      PER_ADDRESS silent connections from each of ADDRESSES loopback addresses (127.0.1.1 on), and
      one more from each of the first EXTRA of them, half to each port, each opened again as soon
      as the service closes it, until standard input ends; then prints how many were opened again.
  connection_table_client.py modality PORT FROM SECONDS INTERVAL
      Association, C-ECHO, C-FIND, release from FROM every INTERVAL seconds for SECONDS; prints
      how many were served of how many tried, and the median and longest seconds of one.
  connection_table_client.py sender PORT FROM SECONDS INTERVAL
      One order over MLLP on a connection of its own every INTERVAL seconds; prints how many
      were answered AA of how many sent, and the median and longest seconds of one.
  connection_table_client.py backtoback PORT FROM CLIENTS SECONDS
      CLIENTS clients, each association, C-ECHO, release, back to back for SECONDS; prints the
      attempts and how many were closed before their A-ASSOCIATE-AC.
  connection_table_client.py burst PORT FROM COUNT
      COUNT connections from FROM at once, then an association, C-ECHO and release on each; prints
      how many were served and how many closed.
  connection_table_client.py kept HL7_PORT ADDRESSES PER_ADDRESS
      PER_ADDRESS kept HL7 connections from each of ADDRESSES loopback addresses (127.0.1.1 on),
      each past its set-up (it sends the empty frame 0B 1C 0D) and sending it again every 45 s,
      each opened again as soon as the service closes it, until standard input ends; prints "ready"
      once all were opened, then how many were opened again.
  connection_table_client.py loops PORT FROM LOOPS SECONDS
      LOOPS modalities behind FROM, each association, C-ECHO, C-FIND, release back to back for
      SECONDS; prints the attempts and how many failed.
"""
import os
import resource
import select
import socket
import statistics
import struct
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, "..", "interop")]
from request_bounds_client import element, item, receive_pdu  # noqa: E402
from tls_mllp_peer import read_answer  # noqa: E402

ECHO = b"1.2.840.10008.1.1"
FIND = b"1.2.840.10008.5.1.4.31"
IMPLICIT = b"1.2.840.10008.1.2"
RELEASE_RQ = struct.pack(">BBI", 0x05, 0, 4) + bytes(4)


def associate_rq(calling):
    body = struct.pack(">HH", 1, 0) + b"RERAZ".ljust(16) + calling.encode().ljust(16) + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    for context, syntax in ((1, ECHO), (3, FIND)):
        body += item(0x20, bytes([context, 0, 0, 0]) + item(0x30, syntax) + item(0x40, IMPLICIT))
    body += item(0x50, item(0x51, struct.pack(">I", 65534)))
    return struct.pack(">BBI", 0x01, 0, len(body)) + body


def command(context, field, sop_class, data_set):
    elements = (element(0, 0x0002, sop_class) + element(0, 0x0100, struct.pack("<H", field))
                + element(0, 0x0110, struct.pack("<H", 1))
                + element(0, 0x0800, struct.pack("<H", 0 if data_set else 0x0101)))
    fragment = element(0, 0x0000, struct.pack("<I", len(elements))) + elements
    pdv = struct.pack(">IBB", len(fragment) + 2, context, 0x03) + fragment
    return struct.pack(">BBI", 0x04, 0, len(pdv)) + pdv


def find_request():
    identifier = element(0x0010, 0x0010, b"") + element(0x0010, 0x0020, b"P00001")
    pdv = struct.pack(">IBB", len(identifier) + 2, 3, 0x02) + identifier
    return command(3, 0x0020, FIND, True) + struct.pack(">BBI", 0x04, 0, len(pdv)) + pdv


def status_of(pdu):
    # The Status element (0000,0900) of the last command PDV of the PDU, found by its tag; None in
    # a PDU of identifiers alone.
    at = pdu.rfind(struct.pack("<HHI", 0, 0x0900, 2))
    return struct.unpack("<H", pdu[at + 8:at + 10])[0] if at >= 0 else None


def connect(port, source, timeout=30):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))


def associate(connection, calling):
    """True once an A-ASSOCIATE-AC came back."""
    try:
        connection.sendall(associate_rq(calling))
        return receive_pdu(connection)[:1] == b"\x02"
    except OSError:
        return False


def echo_and_release(connection):
    connection.sendall(command(1, 0x0030, ECHO, False))
    if status_of(receive_pdu(connection)) != 0:
        return False
    connection.sendall(RELEASE_RQ)
    return receive_pdu(connection)[:1] == b"\x06"


def modality_cycle(port, source):
    try:
        with connect(port, source) as connection:
            if not associate(connection, "MODALITY"):
                return False
            connection.sendall(command(1, 0x0030, ECHO, False))
            if status_of(receive_pdu(connection)) != 0:
                return False
            connection.sendall(find_request())
            status = 0xFF00
            while status in (0xFF00, 0xFF01, None):
                pdu = receive_pdu(connection)
                if pdu[:1] != b"\x04":
                    return False
                status = status_of(pdu)
            connection.sendall(RELEASE_RQ)
            return status == 0 and receive_pdu(connection)[:1] == b"\x06"
    except OSError:
        return False


def order_cycle(port, source):
    message = (b"\x0bMSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|T%d|P|2.3.1||||AL\rPID|1||P1||DOE^JOHN\r"
               b"ORC|NW|O1\rOBR|1||A1|SPS^CT HEAD||||||||||||||CT\r\x1c\r" % time.monotonic_ns())
    try:
        with connect(port, source) as connection:
            connection.sendall(message)
            return b"MSA|AA|" in read_answer(connection)
    except OSError:
        return False


def loop(cycle, port, source, seconds, interval):
    tried, served, took = 0, 0, []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        begin = time.monotonic()
        tried += 1
        if cycle(port, source):
            served += 1
        took.append(time.monotonic() - begin)
        time.sleep(max(0.0, interval - (time.monotonic() - begin)))
    print("%d of %d, median %.3f s, longest %.3f s" % (served, tried, statistics.median(took), max(took)))


def reopening(targets, open_connection, every=None):
    """Opens open_connection(target) for each target and opens it again as soon as the service
    closes it (what it sends is read and dropped), calling every(connection) on each every 45 s,
    until standard input ends; prints "ready" once all are open, then how many were opened again."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    poller = select.epoll()
    open_ = {}

    def open_one(target):
        while True:
            try:
                connection = open_connection(target)
                break
            except OSError:
                time.sleep(0.01)
        open_[connection.fileno()] = (connection, target)
        poller.register(connection.fileno(), select.EPOLLIN | select.EPOLLRDHUP)

    for target in targets:
        open_one(target)
    print("ready", flush=True)
    poller.register(sys.stdin.fileno(), select.EPOLLIN)
    reopened, last = 0, time.monotonic()
    while True:
        if every is not None and time.monotonic() - last >= 45:
            last = time.monotonic()
            for connection, _ in list(open_.values()):
                try:
                    every(connection)
                except OSError:
                    pass
        for descriptor, _ in poller.poll(1):
            if descriptor == sys.stdin.fileno():
                print(reopened, flush=True)
                return
            connection, target = open_[descriptor]
            try:
                if connection.recv(65536, socket.MSG_DONTWAIT):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            del open_[descriptor]
            poller.unregister(descriptor)
            connection.close()
            open_one(target)
            reopened += 1


def source_address(n):
    return "127.0.%d.%d" % (1 + n // 250, 1 + n % 250)


def strangers(dicom_port, hl7_port, addresses, per_address, extra=0):
    targets = [(source_address(n), (dicom_port, hl7_port)[i % 2])
               for n in range(addresses) for i in range(per_address + (n < extra))]
    reopening(targets, lambda target: connect(target[1], target[0], timeout=5))


EMPTY_FRAME = b"\x0b\x1c\x0d"


def kept(hl7_port, addresses, per_address):
    def open_kept(source):
        connection = connect(hl7_port, source, timeout=5)
        connection.sendall(EMPTY_FRAME)
        return connection

    sources = [source_address(n) for n in range(addresses) for _ in range(per_address)]
    reopening(sources, open_kept, every=lambda connection: connection.sendall(EMPTY_FRAME))


def attempts(count, seconds, failed):
    """count threads that each call failed() until seconds have passed; the attempts and the failed."""
    counts = {"attempts": 0, "failed": 0}
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def one():
        while time.monotonic() < end:
            lost = failed()
            with lock:
                counts["attempts"] += 1
                counts["failed"] += lost

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return counts["attempts"], counts["failed"]


def loops(port, source, count, seconds):
    print("%d attempts, %d failed" % attempts(count, seconds, lambda: not modality_cycle(port, source)))


def backtoback(port, source, clients, seconds):
    def reset():
        accepted = False
        try:
            with connect(port, source) as connection:
                accepted = associate(connection, "LOAD")
                if accepted:
                    echo_and_release(connection)
        except OSError:
            pass
        return not accepted

    print("%d attempts, %d closed before their A-ASSOCIATE-AC" % attempts(clients, seconds, reset))


def burst(port, source, count):
    connections = []
    for _ in range(count):
        try:
            connections.append(connect(port, source))
        except OSError:
            pass
    served = [False] * len(connections)

    def one(n):
        try:
            served[n] = associate(connections[n], "NAT%d" % n) and echo_and_release(connections[n])
        except OSError:
            pass

    threads = [threading.Thread(target=one, args=(n,)) for n in range(len(connections))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for connection in connections:
        connection.close()
    print("%d served, %d closed" % (sum(served), count - sum(served)))


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "strangers":
        strangers(port, int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]) if len(sys.argv) > 6 else 0)
    elif mode == "modality":
        loop(modality_cycle, port, sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
    elif mode == "sender":
        loop(order_cycle, port, sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
    elif mode == "backtoback":
        backtoback(port, sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
    elif mode == "kept":
        kept(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "loops":
        loops(port, sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
    else:
        burst(port, sys.argv[3], int(sys.argv[4]))
