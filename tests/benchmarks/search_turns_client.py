#!/usr/bin/python3
"""The client of search_turns.sh: crowds of C-FINDs from many loopback addresses, and a modality.

  search_turns_client.py crowd PORT COUNT ADDRESSES
      COUNT associations at once from ADDRESSES (127.x.y.z, one in turn), each sending one C-FIND of
      about 1 KiB (a patient ID and padding) and reading its answer. Prints how many were answered
      with success and the seconds until the last was.
  search_turns_client.py scans PORT COUNT ADDRESSES SECONDS
      COUNT associations from ADDRESSES that each loop C-FINDs whose Patient's Name begins with "*"
      (matching no row, so each reads the whole file) for SECONDS. Prints how many were answered.
  search_turns_client.py modality PORT SOURCE SECONDS
      From SOURCE, an association with an indexed C-FIND (Patient ID and Modality) every 0.5 s for
      SECONDS. Prints how many C-FINDs were served of how many asked, their median
      and longest seconds, and the longest span without a success.
ADDRESSES is FIRST-LAST over the last two bytes of 127.X.Y.Z, e.g. 127.1.0.1-127.1.0.240.
"""
import os
import socket
import statistics
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from request_bounds_client import associate_rq, element, final_status, find_command, pdata, receive_pdu  # noqa: E402,E501

FIND = "1.2.840.10008.5.1.4.31"


def addresses(span):
    first, last = (list(map(int, a.split("."))) for a in span.split("-"))
    start, end = first[2] * 256 + first[3], last[2] * 256 + last[3]
    return [f"127.{first[1]}.{n // 256}.{n % 256}" for n in range(start, end + 1) if n % 256 not in (0, 255)]


def identifier(name=b"", patient_id=b"", modality=None, padding=0):
    keys = element(0x0010, 0x0010, name) + element(0x0010, 0x0020, patient_id)
    if padding:
        keys += element(0x0011, 0x0010, b"RERAZ BENCH ") + element(0x0011, 0x1010, b"X" * padding)
    if modality is not None:
        item = element(0x0008, 0x0060, modality)
        keys += struct.pack("<HHI", 0x0040, 0x0100, len(item) + 8) + struct.pack("<HHI", 0xFFFE, 0xE000, len(item)) + item
    return keys


def answered(connection):
    """True when the answer ends with a success."""
    return final_status(connection) == 0


def connect(port, source, calling):
    connection = socket.create_connection(("127.0.0.1", port), timeout=120, source_address=(source, 0))
    connection.sendall(associate_rq(calling))
    if receive_pdu(connection)[:1] != b"\x02":
        raise ConnectionError("not accepted")
    return connection


def crowd(port, count, sources):
    threading.stack_size(256 * 1024)
    served, lock, start = [0, 0.0], threading.Lock(), threading.Event()
    began = time.monotonic()

    def one(n):
        start.wait()
        try:
            connection = connect(port, sources[n % len(sources)], "CROWD")
            connection.sendall(find_command() + pdata(0x02, identifier(patient_id=b"P%05d" % (n % 9000 + 1),
                                                                       padding=900)))
            ok = answered(connection)
            connection.close()
        except OSError:
            ok = False
        with lock:
            if ok:
                served[0] += 1
                served[1] = time.monotonic() - began
    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    began = time.monotonic()
    start.set()
    for thread in threads:
        thread.join()
    print(f"{served[0]} of {count} answered, the last after {served[1]:.1f} s", flush=True)


def scans(port, count, sources, seconds):
    done, lock = [0], threading.Lock()
    until = time.monotonic() + seconds

    def one(n):
        try:
            connection = connect(port, sources[n % len(sources)], "SCANNER")
            message = 1
            while time.monotonic() < until:
                connection.sendall(find_command(message) + pdata(0x02, identifier(name=b"*NOBODY*")))
                if not answered(connection):
                    break
                message += 1
                with lock:
                    done[0] += 1
            connection.close()
        except OSError:
            pass
    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(f"{done[0]} scans answered", flush=True)


def modality(port, source, seconds):
    times, asked = [], 0
    until = time.monotonic() + seconds
    last_success = time.monotonic()
    longest_without = 0.0
    while time.monotonic() < until:
        asked += 1
        began = time.monotonic()
        try:
            connection = connect(port, source, "MODALITY")
            connection.sendall(find_command(1) + pdata(0x02, identifier(patient_id=b"P00002", modality=b"CT")))
            ok = answered(connection)
            connection.close()
        except OSError:
            ok = False
        now = time.monotonic()
        if ok:
            times.append(now - began)
            last_success = now
        longest_without = max(longest_without, now - last_success)
        time.sleep(max(0.0, 0.5 - (time.monotonic() - began)))
    if times:
        print(f"{len(times)} of {asked} served, median {statistics.median(times):.3f} s, "
              f"max {max(times):.3f} s, longest without a success {longest_without:.1f} s", flush=True)
    else:
        print(f"0 of {asked} served, longest without a success {longest_without:.1f} s", flush=True)


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "crowd":
        crowd(port, int(sys.argv[3]), addresses(sys.argv[4]))
    elif mode == "scans":
        scans(port, int(sys.argv[3]), addresses(sys.argv[4]), float(sys.argv[5]))
    elif mode == "modality":
        modality(port, sys.argv[3], float(sys.argv[4]))
