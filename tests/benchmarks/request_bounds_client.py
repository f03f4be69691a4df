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
  request_bounds_client.py quiet PORT COUNT ADDRESSES
      COUNT associations from ADDRESSES addresses (127.0.1.1 on), each sending one whole C-FIND of
      a 63 KiB identifier in one PDU with its command, then a C-ECHO, then a C-ECHO 40 s after its
      last, within the 60 s allowed between requests. Prints how many were served their requests,
      once all have been tried; they stay until standard input ends.
  request_bounds_client.py modality PORT FROM SECONDS
      From FROM, association, C-ECHO, C-FIND and release, every 0.5 s for SECONDS; prints how many
      cycles were served whole of those tried, and the slowest cycle's seconds.
  request_bounds_client.py frames PORT COUNT ADDRESSES MEGABYTES
      COUNT HL7 connections from ADDRESSES addresses (127.0.2.1 on), each sending 0x0B and
      MEGABYTES MiB less 64 KiB of one frame, then a byte every 3 s. Prints how many frames are
      open and how many the service cut short (closed), once each is one or the other; they stay
      until standard input ends.
  request_bounds_client.py orders PORT FROM SECONDS
      An order a second from FROM over MLLP for SECONDS; prints how many were answered AA.
  request_bounds_client.py pdvs PORT COUNT ADDRESSES
      COUNT associations from ADDRESSES addresses (127.0.4.1 on), each sending one P-DATA-TF of
      1 MiB made of 149,795 one-byte PDVs that begin a command and never end it. Prints how many
      were aborted and how many are held, once each is one or the other (held: nothing came for
      10 s); they stay until standard input ends.
"""
import select
import socket
import struct
import sys
import threading
import time

FIND = b"1.2.840.10008.5.1.4.31"
ECHO = b"1.2.840.10008.1.1"


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def element(group, number, value):
    return struct.pack("<HHI", group, number, len(value)) + value


def associate_rq(calling):
    body = (struct.pack(">HH", 1, 0) + b"RERAZ".ljust(16) + calling.encode().ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1")
            + item(0x20, bytes([1, 0, 0, 0]) + item(0x30, FIND) + item(0x40, b"1.2.840.10008.1.2"))
            + item(0x20, bytes([3, 0, 0, 0]) + item(0x30, ECHO) + item(0x40, b"1.2.840.10008.1.2"))
            + item(0x50, item(0x51, struct.pack(">I", 65534))))
    return struct.pack(">BBI", 0x01, 0, len(body)) + body


def pdv(control, fragment, context=1):
    return struct.pack(">IBB", len(fragment) + 2, context, control) + fragment


def pdata(control, fragment, context=1):
    value = pdv(control, fragment, context)
    return struct.pack(">BBI", 0x04, 0, len(value)) + value


def command_set(sop_class, field, message_id, data_set):
    command = (element(0, 0x0002, sop_class) + element(0, 0x0100, struct.pack("<H", field))
               + element(0, 0x0110, struct.pack("<H", message_id))
               + element(0, 0x0800, struct.pack("<H", 0 if data_set else 0x0101)))
    return element(0, 0x0000, struct.pack("<I", len(command))) + command


def find_command(message_id=1):
    return pdata(0x03, command_set(FIND, 0x0020, message_id, True))


def echo_request(message_id):
    return pdata(0x03, command_set(ECHO + b"\0", 0x0030, message_id, False), 3)


# Patient's Name and Patient ID asked for, and `padding` bytes of a private element beside them.
def identifier(padding=0):
    keys = element(0x0010, 0x0010, b"") + element(0x0010, 0x0020, b"")
    return keys + (element(0x0011, 0x1010, b"X" * padding) if padding else b"")


# The status of a response command PDU (one PDV, implicit VR); None when it has none.
def status_of(pdu):
    at = 12
    while at + 8 <= len(pdu):
        group, number, length = struct.unpack("<HHI", pdu[at:at + 8])
        if (group, number) == (0, 0x0900):
            return struct.unpack("<H", pdu[at + 8:at + 10])[0]
        at += 8 + length
    return None


# The statuses of the response commands in one P-DATA-TF, each PDV read as status_of reads a PDU's
# first.
def statuses(pdu):
    found, at = [], 6
    while at + 6 <= len(pdu):
        length = struct.unpack(">I", pdu[at:at + 4])[0]
        status = status_of(pdu[at - 6:at + 4 + length]) if pdu[at + 5] & 0x01 else None
        if status is not None:
            found.append(status)
        at += 4 + length
    return found


# The final status of a C-FIND or C-ECHO answer, after its pending responses and matches, however
# many of them a PDU holds.
def final_status(connection):
    while True:
        pdu = receive_pdu(connection)
        if len(pdu) < 12 or pdu[0] != 0x04:
            return None
        for status in statuses(pdu):
            if status not in (0xFF00, 0xFF01):
                return status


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


def associated(calling, port, source="127.0.0.1"):
    connection = socket.create_connection(("127.0.0.1", port), timeout=600, source_address=(source, 0))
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
            status = final_status(connection)
            statuses[n] = "%04X" % status if status is not None else "closed"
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


def mllp_answer(connection):
    """The next MLLP answer, up to its end block; what came when the connection closed first."""
    answer = b""
    while not answer.endswith(b"\x1c\r"):
        data = connection.recv(65536)
        if not data:
            break
        answer += data
    return answer


def order(port, source, quiet=False):
    message = (b"\x0bMSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|B%d|P|2.3.1||||AL\rPID|1||P1||DOE^JOHN\r"
               b"ORC|NW|O1\rOBR|1||A1|SPS^CT HEAD||||||||||||||CT\r\x1c\r" % int(time.time() * 1000))
    begin = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as s:
        s.sendall(message)
        answer = mllp_answer(s)
    if quiet:
        return b"MSA|AA|" in answer
    print("%.3f %s" % (time.monotonic() - begin, "AA" if b"MSA|AA|" in answer else "no AA"))


def quiet(port, count, addresses):
    connections = []
    lock = threading.Lock()
    body = pdv(0x03, command_set(FIND, 0x0020, 1, True)) + pdv(0x02, identifier(63 * 1024))
    request = struct.pack(">BBI", 0x04, 0, len(body)) + body

    def one(n):
        try:
            connection = associated("QUIET%d" % n, port, "127.0.1.%d" % (n % addresses + 1))
            connection.sendall(request)
            if final_status(connection) != 0:
                return
            connection.sendall(echo_request(2))
            if final_status(connection) != 0:
                return
            with lock:
                connections.append([time.monotonic(), connection, 3])
        except OSError:
            pass

    workers = []
    for n in range(count):
        workers.append(threading.Thread(target=one, args=(n,)))
        workers[-1].start()
        if len(workers) >= 16:
            workers.pop(0).join()
    for t in workers:
        t.join()
    print("served %d of %d" % (len(connections), count), flush=True)

    done = threading.Event()

    def keep_alive():
        connections.sort(key=lambda c: c[0])
        while not done.is_set():
            for entry in connections:
                if done.wait(max(0, entry[0] + 40 - time.monotonic())):
                    return
                try:
                    entry[1].sendall(echo_request(entry[2]))
                    final_status(entry[1])
                except OSError:
                    pass
                entry[0] = time.monotonic()
                entry[2] = entry[2] % 65535 + 1

    alive = threading.Thread(target=keep_alive)
    alive.start()
    sys.stdin.read()
    done.set()
    alive.join()
    for entry in connections:
        entry[1].close()


def modality(port, source, seconds):
    served = tried = 0
    slowest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        begin = time.monotonic()
        tried += 1
        try:
            connection = associated("MODALITY", port, source)
            connection.settimeout(30)
            connection.sendall(echo_request(1))
            ok = final_status(connection) == 0
            connection.sendall(find_command(2) + pdata(0x02, identifier()))
            ok = final_status(connection) == 0 and ok
            connection.sendall(b"\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00")
            ok = receive_pdu(connection)[:1] == b"\x06" and ok
            connection.close()
            served += ok
        except (OSError, ConnectionError):
            pass
        took = time.monotonic() - begin
        slowest = max(slowest, took)
        time.sleep(max(0, 0.5 - took))
    print("served %d of %d, slowest %.2f s" % (served, tried, slowest))


def frames(port, count, addresses, megabytes):
    outcome = {"open": 0, "cut": 0, "failed": 0}
    lock = threading.Lock()
    piece = b"X" * 65536
    pieces = int(megabytes * 1024 * 1024) // 65536 - 1
    ready = threading.Semaphore(0)
    done = threading.Event()

    def one(n):
        kind = "failed"
        connection = None
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=600,
                                                  source_address=("127.0.2.%d" % (n % addresses + 1), 0))
            connection.sendall(b"\x0bMSH|^~\\&|STRANGER|||||ORM^O01|")
            kind = "cut"
            for _ in range(pieces):
                connection.sendall(piece)
            # A frame cut at its last pieces shows as the service's close.
            kind = "cut" if select.select([connection], [], [], 1)[0] else "open"
        except OSError:
            pass
        with lock:
            outcome[kind] += 1
        ready.release()
        while kind == "open" and not done.wait(3):
            try:
                connection.sendall(b"X")
            except OSError:
                break
        if connection is not None:
            connection.close()

    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for _ in threads:
        ready.acquire()
    print("open %d cut %d failed %d" % (outcome["open"], outcome["cut"], outcome["failed"]), flush=True)
    sys.stdin.read()
    done.set()
    for t in threads:
        t.join()


def orders(port, source, seconds):
    answered = sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        begin = time.monotonic()
        sent += 1
        try:
            answered += order(port, source, quiet=True)
        except OSError:
            pass
        time.sleep(max(0, 1 - (time.monotonic() - begin)))
    print("answered AA %d of %d" % (answered, sent))


def pdvs(port, count, addresses):
    body = b"".join([pdv(0x01, b"C")] * ((1024 * 1024 - 6) // 7))
    pdu = struct.pack(">BBI", 0x04, 0, len(body)) + body
    outcome = {"aborted": 0, "held": 0, "failed": 0}
    lock = threading.Lock()
    kept = []

    def one(n):
        try:
            connection = associated("PDVS", port, "127.0.4.%d" % (1 + n % addresses))
            connection.sendall(pdu)
            ready, _, _ = select.select([connection], [], [], 10)
            kind = "aborted" if ready and receive_pdu(connection)[:1] == b"\x07" else "held"
        except OSError:
            kind, connection = "failed", None
        with lock:
            outcome[kind] += 1
            kept.append(connection)

    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("aborted %(aborted)d held %(held)d failed %(failed)d" % outcome, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "stalled":
        stalled(port, int(sys.argv[3]), float(sys.argv[4]), sys.argv[5:] == ["one-by-one"])
    elif mode == "bombs":
        bombs(port, int(sys.argv[3]), float(sys.argv[4]))
    elif mode == "quiet":
        quiet(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "modality":
        modality(port, sys.argv[3], float(sys.argv[4]))
    elif mode == "frames":
        frames(port, int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    elif mode == "pdvs":
        pdvs(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "orders":
        orders(port, sys.argv[3], float(sys.argv[4]))
    else:
        order(port, sys.argv[3])
