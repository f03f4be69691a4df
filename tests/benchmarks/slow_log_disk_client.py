#!/usr/bin/python3
"""The client of slow_log_disk.sh: a site's peak while the log's disk is slow.

  slow_log_disk_client.py peak DICOM_PORT HL7_PORT SECONDS MODALITIES PERIOD ORDERS_PER_SECOND
      Every PERIOD seconds for SECONDS, MODALITIES modalities at once, each from an address of its
      own (127.0.4.1 on) with an AE title of its own: A-ASSOCIATE-RQ, C-ECHO, a C-FIND of its
      station's items, release, each answer awaited 30 s at most. Beside them ORDERS_PER_SECOND
      orders a second over MLLP from 127.0.0.3, each on a connection of its own (the small ORM of
      request_bounds_client.py). Prints the seconds
      from each A-ASSOCIATE-RQ to its A-ASSOCIATE-AC (p50, p99, max), how many of those waited over
      1 s and over 5 s, the modalities served whole of those tried, and the orders answered AA.
"""
import socket
import struct
import sys
import threading
import time

from request_bounds_client import (associate_rq, echo_request, element, final_status, find_command, order,
                                   pdata, receive_pdu)

RELEASE_RQ = b"\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00"


# The station's items: Patient's Name and ID, and the step's station AE title, modality and date.
def station_identifier(title):
    value = title.encode()
    if len(value) % 2:
        value += b" "
    step = (element(0x0008, 0x0060, b"") + element(0x0040, 0x0001, value) + element(0x0040, 0x0002, b""))
    item = struct.pack("<HHI", 0xFFFE, 0xE000, len(step)) + step
    return element(0x0010, 0x0010, b"") + element(0x0010, 0x0020, b"") + element(0x0040, 0x0100, item)


def modality(port, number, outcome, lock):
    title = "MOD%03d" % number
    source = "127.0.4.%d" % (number % 250 + 1)
    waited = None
    served = False
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as s:
            asked = time.monotonic()
            s.sendall(associate_rq(title))
            accepted = receive_pdu(s)[:1] == b"\x02"
            waited = time.monotonic() - asked
            if accepted:
                s.sendall(echo_request(1))
                ok = final_status(s) == 0
                s.sendall(find_command(2) + pdata(0x02, station_identifier(title)))
                ok = final_status(s) == 0 and ok
                s.sendall(RELEASE_RQ)
                served = receive_pdu(s)[:1] == b"\x06" and ok
    except (OSError, ConnectionError):
        pass
    with lock:
        outcome["tried"] += 1
        outcome["served"] += served
        if waited is not None and served:
            outcome["waits"].append(waited)


def orders(port, seconds, per_second, outcome, lock):
    sent = 0
    begin = time.monotonic()
    threads = []

    def one():
        try:
            accepted = order(port, "127.0.0.3", quiet=True)
        except OSError:
            accepted = False
        with lock:
            outcome["orders"] += 1
            outcome["ordersAA"] += accepted

    while time.monotonic() - begin < seconds:
        sent += 1
        thread = threading.Thread(target=one)
        thread.start()
        threads.append(thread)
        time.sleep(max(0, begin + sent / per_second - time.monotonic()))
    for thread in threads:
        thread.join()


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def peak(port, hl7_port, seconds, count, period, per_second):
    outcome = {"tried": 0, "served": 0, "waits": [], "orders": 0, "ordersAA": 0}
    lock = threading.Lock()
    sender = threading.Thread(target=orders, args=(hl7_port, seconds, per_second, outcome, lock))
    sender.start()
    begin = time.monotonic()
    modalities = []
    wave = 0
    while time.monotonic() - begin < seconds:
        for n in range(count):
            thread = threading.Thread(target=modality, args=(port, wave * count + n, outcome, lock))
            thread.start()
            modalities.append(thread)
        wave += 1
        time.sleep(max(0, begin + wave * period - time.monotonic()))
    for thread in modalities:
        thread.join()
    sender.join()
    waits = outcome["waits"]
    print("A-ASSOCIATE-AC after (s): p50 %.3f p99 %.3f max %.3f; over 1 s %d, over 5 s %d; "
          "modalities served %d of %d; orders AA %d of %d"
          % (percentile(waits, 0.5), percentile(waits, 0.99), max(waits) if waits else float("nan"),
             sum(w > 1 for w in waits), sum(w > 5 for w in waits), outcome["served"], outcome["tried"],
             outcome["ordersAA"], outcome["orders"]))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "peak":
        peak(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]),
             float(sys.argv[7]))
