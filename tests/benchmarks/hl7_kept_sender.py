#!/usr/bin/python3
"""The lone HL7 sender of association_cost.sh: new orders one after another on one kept MLLP
connection for SECONDS, each sent once the one before has its answer.

  hl7_kept_sender.py PORT SECONDS FIRST

Prints "done N failed M" (an answer without "MSA|AA|" is a failure).
"""
import socket
import sys
import time

port, seconds, number = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
ORDER = ("MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01|CTL{0}|P|2.3.1||||AL\r"
         "PID|||K{0:08d}||Kept^Order{0}||19700101|F\r"
         "PV1|1\r"
         "ORC|NW|K{0:08d}|||||||||||||20261215093000\r"
         "OBR||||KSP{0:08d}^CT HEAD||||||||||||||CT||||||CT ROOM\r")
done = failed = 0
with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        connection.sendall(b"\x0b" + ORDER.format(number).encode() + b"\x1c\r")
        number += 1
        answer = b""
        while not answer.endswith(b"\x1c\r"):
            chunk = connection.recv(4096)
            if not chunk:
                raise SystemExit("done %d failed %d (closed)" % (done, failed + 1))
            answer += chunk
        ok = b"MSA|AA|" in answer
        done += ok
        failed += not ok
print("done %d failed %d" % (done, failed))
