#!/usr/bin/python3
"""The client of request_bounds.sh: what strangers on one address can make the service hold, while
a fresh modality and an HL7 sender on other addresses are timed.

  request_bounds_client.py stalled PORT COUNT MEGABYTES [one-by-one]
      COUNT associations at once (or each once the one before has sent all it will), each sending
      a C-FIND whose data set of MEGABYTES MiB comes in PDUs of 65,534 bytes, all but its last
      byte, then waiting. Prints how many were aborted and how many sent all but the last byte and
      are held, once each is one or the other; they stay until standard input ends.
  request_bounds_client.py bombs PORT COUNT MEGABYTES
      COUNT C-FINDs at once whose identifiers of MEGABYTES MiB are tiny private elements (even
      ones) or empty items of one sequence (odd ones); prints each final status.
  request_bounds_client.py order PORT FROM
      One small ORM over MLLP from the address FROM; prints the seconds to its AA.
"""
import select
import socket
import struct
import sys
import threading
import time

FIND = b"1.2.840.10008.5.1.4.31"


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def element(group, number, value):
    return struct.pack("<HHI", group, number, len(value)) + value


def associate_rq(calling):
    body = (struct.pack(">HH", 1, 0) + b"RERAZ".ljust(16) + calling.encode().ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1")
            + item(0x20, bytes([1, 0, 0, 0]) + item(0x30, FIND) + item(0x40, b"1.2.840.10008.1.2"))
            + item(0x50, item(0x51, struct.pack(">I", 65534))))
    return struct.pack(">BBI", 0x01, 0, len(body)) + body


def pdata(control, fragment):
    pdv = struct.pack(">IBB", len(fragment) + 2, 1, control) + fragment
    return struct.pack(">BBI", 0x04, 0, len(pdv)) + pdv


def find_command():
    command = (element(0, 0x0002, FIND) + element(0, 0x0100, struct.pack("<H", 0x0020))
               + element(0, 0x0110, struct.pack("<H", 1)) + element(0, 0x0800, struct.pack("<H", 0)))
    return pdata(0x03, element(0, 0x0000, struct.pack("<I", len(command))) + command)


def receive_pdu(connection):
    head = b""
    while len(head) < 6:
        chunk = connection.recv(6 - len(head))
        if not chunk:
            return b""
        head += chunk
    body = b""
    length = struct.unpack(">I", head[2:6])[0]
    while len(body) < length:
        chunk = connection.recv(length - len(body))
        if not chunk:
            return b""
        body += chunk
    return head + body


def associated(calling, port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=600)
    connection.sendall(associate_rq(calling))
    if receive_pdu(connection)[:1] != b"\x02":
        raise ConnectionError("not accepted")
    return connection


def stalled(port, count, megabytes, one_by_one):
    outcome = {"aborted": 0, "held": 0, "failed": 0}
    lock = threading.Lock()
    fragment = 65534 - 6
    size = int(megabytes * 1024 * 1024) - 65536  # with its PDU headers, within a 64 MiB request
    chunk = pdata(0x00, b" " * fragment)

    def one(n):
        kind = "failed"
        connection = None
        try:
            connection = associated("STALL%d" % n, port)
            connection.sendall(find_command())
            left = size
            while left > fragment:
                if select.select([connection], [], [], 0)[0]:
                    break
                connection.sendall(chunk)
                left -= fragment
            else:
                last = pdata(0x02, b" " * left)
                connection.sendall(last[:-1])
            readable = select.select([connection], [], [], 5)[0]
            kind = "aborted" if readable and receive_pdu(connection)[:1] == b"\x07" else "held"
        except OSError:
            pass
        with lock:
            outcome[kind] += 1
        ready.release()
        if kind == "held":
            done.wait()
        if connection is not None:
            connection.close()

    ready = threading.Semaphore(0)
    done = threading.Event()
    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
        if one_by_one:
            ready.acquire()
    if not one_by_one:
        for _ in threads:
            ready.acquire()
    print("aborted %d held %d failed %d" % (outcome["aborted"], outcome["held"], outcome["failed"]), flush=True)
    # Held until the caller has measured: it closes standard input.
    sys.stdin.read()
    done.set()
    for t in threads:
        t.join()


def bomb(megabytes, odd):
    size = int(megabytes * 1024 * 1024)
    if odd:
        body = struct.pack("<HHI", 0x0008, 0x1110, 0xFFFFFFFF)
        body += struct.pack("<HHI", 0xFFFE, 0xE000, 0) * ((size - 16) // 8)
        return body + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return b"".join(struct.pack("<HHIH", 0x0011 + 2 * (n >> 16), n & 0xFFFF, 2, 0x4241)
                    for n in range(size // 10))


def bombs(port, count, megabytes):
    statuses = [None] * count

    def one(n, identifier):
        try:
            connection = associated("BOMB%d" % n, port)
            connection.sendall(find_command())
            for at in range(0, len(identifier), 65528):
                piece = identifier[at:at + 65528]
                connection.sendall(pdata(0x02 if at + 65528 >= len(identifier) else 0x00, piece))
            while True:
                pdu = receive_pdu(connection)
                if not pdu:
                    statuses[n] = "closed"
                    break
                if pdu[11] != 0x03:
                    continue
                at = 12
                status = None
                while at + 8 <= len(pdu):
                    group, number, length = struct.unpack("<HHI", pdu[at:at + 8])
                    if (group, number) == (0, 0x0900):
                        status = struct.unpack("<H", pdu[at + 8:at + 10])[0]
                    at += 8 + length
                if status not in (0xFF00, 0xFF01):
                    statuses[n] = "%04X" % status if status is not None else "none"
                    break
            connection.close()
        except OSError as error:
            statuses[n] = str(error)

    identifiers = [bomb(megabytes, n % 2) for n in range(count)]
    threads = [threading.Thread(target=one, args=(n, identifiers[n])) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(" ".join(str(s) for s in statuses))


def order(port, source):
    message = (b"\x0bMSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|B%d|P|2.3.1||||AL\rPID|1||P1||DOE^JOHN\r"
               b"ORC|NW|O1\rOBR|1||A1|SPS^CT HEAD||||||||||||||CT\r\x1c\r" % int(time.time() * 1000))
    begin = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as s:
        s.sendall(message)
        answer = b""
        while not answer.endswith(b"\x1c\r"):
            data = s.recv(65536)
            if not data:
                break
            answer += data
    print("%.3f %s" % (time.monotonic() - begin, "AA" if b"MSA|AA|" in answer else "no AA"))


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "stalled":
        stalled(port, int(sys.argv[3]), float(sys.argv[4]), sys.argv[5:] == ["one-by-one"])
    elif mode == "bombs":
        bombs(port, int(sys.argv[3]), float(sys.argv[4]))
    else:
        order(port, sys.argv[3])
