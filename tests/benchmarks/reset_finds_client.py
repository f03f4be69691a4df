#!/usr/bin/python3
"""The client of log_disk_bounds.sh: strangers whose every-row C-FINDs the service logs.

  reset_finds_client.py wave PORT COUNT READ
      COUNT associations at once, each with a 16 KiB receive buffer, sending a C-FIND with a
      universal identifier (every row); each reads READ response PDUs and then resets the
      connection (SO_LINGER 0), or, with READ "all", reads the whole answer and releases. Prints
      how many ended so and how many failed.
  reset_finds_client.py modalities PORT COUNT
      COUNT modalities at once, each its own calling AE title (MOD<n>), whose C-FIND of a Patient
      ID answers 0, 1, 10, 100 or 1,000 rows (by n) on a worklist of "P%05d" ids; each reads its
      whole answer and then resets the connection, as a program that exits does. Prints how many
      did so and how many failed.
  reset_finds_client.py junk PORT COUNT KIB
      COUNT HL7 order messages of no order, KIB KiB each, on one connection, each answered AR.
      Prints the seconds it took and the answers.
"""
import socket
import struct
import sys
import threading
import time

from request_bounds_client import associate_rq, element, find_command, mllp_answer, pdata, receive_pdu


def universal_identifier():
    step = element(0x0008, 0x0060, b"") + element(0x0040, 0x0001, b"") + element(0x0040, 0x0002, b"")
    return pdata(0x02, element(0x0008, 0x0050, b"") + element(0x0010, 0x0010, b"")
                 + element(0x0010, 0x0020, b"") + element(0x0010, 0x0030, b"")
                 + element(0x0040, 0x0100, struct.pack("<HHI", 0xFFFE, 0xE000, len(step)) + step))


def stranger(port, read, outcome, lock):
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    connection.settimeout(600)
    key = "failed"
    try:
        connection.connect(("127.0.0.1", port))
        connection.sendall(associate_rq("STRANGER"))
        if receive_pdu(connection)[:1] == b"\x02":
            connection.sendall(find_command() + universal_identifier())
            pdus = 0
            while read == "all" or pdus < int(read):
                pdu = receive_pdu(connection)
                pdus += 1
                # The final response: a command PDV whose status (its last element) is not pending.
                if not pdu or (read == "all" and pdu[11] == 0x03 and pdu[-2:] not in (b"\x00\xff", b"\x01\xff")):
                    break
            if read == "all":
                connection.sendall(b"\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00")
                key = "released" if receive_pdu(connection)[:1] == b"\x06" else "failed"
            else:
                key = "reset"
    except OSError:
        pass
    if read != "all":
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()
    with lock:
        outcome[key] = outcome.get(key, 0) + 1


def at_once(count, peer, port):
    """COUNT peers at once, peer(port, n, outcome, lock) each; prints how many ended each way."""
    outcome = {}
    lock = threading.Lock()
    threads = [threading.Thread(target=peer, args=(port, n, outcome, lock)) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(", ".join(f"{number} {key}" for key, number in sorted(outcome.items())))


def wave(port, count, read):
    at_once(count, lambda port, n, outcome, lock: stranger(port, read, outcome, lock), port)


# The Patient ID keys of modalities' answers of 0, 1, 10, 100 and 1,000 rows.
MODALITY_KEYS = (b"NONE", b"P00007", b"P0001?", b"P001??", b"P01???")


def modality_find(port, n, outcome, lock):
    connection = socket.socket()
    connection.settimeout(600)
    key = "failed"
    try:
        connection.connect(("127.0.0.1", port))
        connection.sendall(associate_rq("MOD%d" % n))
        if receive_pdu(connection)[:1] == b"\x02":
            patient_id = MODALITY_KEYS[n % len(MODALITY_KEYS)]
            connection.sendall(find_command() + pdata(0x02, element(0x0010, 0x0010, b"")
                                                      + element(0x0010, 0x0020, patient_id)))
            while True:
                pdu = receive_pdu(connection)
                if not pdu or (pdu[11] == 0x03 and pdu[-2:] not in (b"\x00\xff", b"\x01\xff")):
                    break
            key = "read whole and reset" if pdu else "failed"
    except OSError:
        pass
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()
    with lock:
        outcome[key] = outcome.get(key, 0) + 1


def junk(port, count, kib):
    header = b"MSH|^~\\&|HIS|H|RERAZ|R|20261215||ORM^O01|JUNK|P|2.3||||AL\rNTE|1||"
    frame = b"\x0b" + header + b"j" * (kib * 1024 - len(header) - 4) + b"\r\x1c\r"
    answers = {}
    begin = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        for _ in range(count):
            s.sendall(frame)
            answer = mllp_answer(s)
            code = answer[answer.find(b"MSA|"):][:6].decode(errors="replace") or "none"
            answers[code] = answers.get(code, 0) + 1
            if not answer:
                break
    print("%.1f s, %s" % (time.monotonic() - begin, ", ".join(f"{n} {c}" for c, n in sorted(answers.items()))))


if __name__ == "__main__":
    if sys.argv[1] == "wave":
        wave(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "modalities":
        at_once(int(sys.argv[3]), modality_find, int(sys.argv[2]))
    elif sys.argv[1] == "junk":
        junk(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
