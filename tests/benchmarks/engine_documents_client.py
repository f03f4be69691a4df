#!/usr/bin/python3
"""An integration engine draining its queue after an outage, for engine_documents.sh: CONNECTIONS
kept MLLP connections from 127.0.0.1, opened and started all at once, each sending an order that
carries a document of DOCUMENT MiB, then SMALL orders of 2 KB, each once the one before has its
answer. A connection that closes without an answer is opened again and the order resent at once,
up to ATTEMPTS times in all.

  engine_documents_client.py PORT CONNECTIONS DOCUMENT SMALL ATTEMPTS FIRST

The orders' patient IDs are ENG followed by a number from FIRST on. Prints
"orders N first-try-AA A resent-AA R unanswered U seconds S".

  engine_documents_client.py beside PORT

Strangers on 127.0.3.1 to 127.0.3.4 leave four frames of 16 MiB less 64 KiB open each (256 MiB),
then a sender on 127.0.0.9 sends an order of 2 KB, one of 1 MiB and one of 8 MiB, each on a
connection of its own. Prints the three answers (AA or none) and how many strangers' frames were
cut short.
"""
import socket
import sys
import threading
import time

beside = sys.argv[1] == "beside"
if beside:
    port, connections, document, small, attempts, first = int(sys.argv[2]), 1, 0, 0, 1, 0
else:
    port, connections, document, small, attempts, first = (int(a) for a in sys.argv[1:7])

ORDER = ("MSH|^~\\&|ENGINE|HOSPITAL|RIS|RADIOLOGY|20261218080000||ORM^O01|ENG{0}|P|2.3.1||||AL\r"
         "PID|||ENG{0:08d}||Engine^Order{0}||19700101|F\r"
         "PV1|1\r"
         "ORC|NW|ENG{0:08d}|||||||||||||20261218093000\r"
         "OBR||||ESP{0:08d}^CT HEAD||||||||||||||CT||||||CT ROOM\r"
         "OBX|1|TX|||{1}\r")


def framed(number, size):
    head = ORDER.format(number, "")
    return b"\x0b" + ORDER.format(number, "D" * max(0, size - len(head))).encode() + b"\x1c\r"


def connect(source="127.0.0.1"):
    connection = socket.create_connection(("127.0.0.1", port), timeout=120, source_address=(source, 0))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def answer_of(connection, message):
    """The answer to `message` on `connection`, None when it closed first."""
    try:
        connection.sendall(message)
        answer = b""
        while not answer.endswith(b"\x1c\r"):
            chunk = connection.recv(65536)
            if not chunk:
                return None
            answer += chunk
        return answer
    except OSError:
        return None


lock = threading.Lock()
tally = {"first": 0, "resent": 0, "unanswered": 0, "other": 0}
start = threading.Barrier(connections)


def engine(n):
    sizes = [document * 1024 * 1024] + [2048] * small
    start.wait()
    connection = connect()
    for k, size in enumerate(sizes):
        message = framed(first + n * len(sizes) + k, size)
        outcome = "unanswered"
        for attempt in range(attempts):
            answer = answer_of(connection, message)
            if answer is not None:
                outcome = ("first" if attempt == 0 else "resent") if b"MSA|AA|" in answer else "other"
                break
            connection.close()
            connection = connect()
        with lock:
            tally[outcome] += 1
    connection.close()


def strangers_beside():
    frame = framed(900, 16 * 1024 * 1024 - 64 * 1024)[:-2]
    opened = []

    def one(n):
        connection = connect("127.0.3.%d" % (1 + n % 4))
        try:
            connection.sendall(frame)
        except OSError:
            pass
        with lock:
            opened.append(connection)

    senders = [threading.Thread(target=one, args=(n,)) for n in range(16)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    answers = []
    for number, size in ((901, 2048), (902, 1024 * 1024), (903, 8 * 1024 * 1024)):
        connection = connect("127.0.0.9")
        answer = answer_of(connection, framed(number, size))
        answers.append("AA" if answer and b"MSA|AA|" in answer else "none")
        connection.close()
    cut = 0
    for connection in opened:
        connection.setblocking(False)
        try:
            cut += connection.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            cut += 1
        connection.close()
    print("2 KB %s, 1 MiB %s, 8 MiB %s; strangers' frames cut %d of 16" % (*answers, cut))


if beside:
    strangers_beside()
    sys.exit(0)

began = time.monotonic()
threads = [threading.Thread(target=engine, args=(n,)) for n in range(connections)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("orders %d first-try-AA %d resent-AA %d unanswered %d not-AA %d seconds %.1f" % (
    connections * (1 + small), tally["first"], tally["resent"], tally["unanswered"], tally["other"],
    time.monotonic() - began))
