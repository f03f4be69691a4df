#!/usr/bin/python3
"""The client of log_disk_bounds.sh: strangers whose every-row C-FINDs the service logs.

  reset_finds_client.py wave PORT COUNT READ
      COUNT associations at once, each with a 16 KiB receive buffer, sending a C-FIND with a
      universal identifier (every row); each reads READ response PDUs and then resets the
      connection (SO_LINGER 0), or, with READ "all", reads the whole answer and releases. Prints
      how many ended so and how many failed.
"""
import socket
import struct
import sys
import threading

from request_bounds_client import associate_rq, element, find_command, pdata, receive_pdu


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


def wave(port, count, read):
    outcome = {}
    lock = threading.Lock()
    threads = [threading.Thread(target=stranger, args=(port, read, outcome, lock)) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(", ".join(f"{number} {key}" for key, number in sorted(outcome.items())))


if __name__ == "__main__":
    if sys.argv[1] == "wave":
        wave(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
