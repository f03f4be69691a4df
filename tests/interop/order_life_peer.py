#!/usr/bin/python3
"""The python3-hl7 and pydicom side of the order-life peer tests.

  order_life_peer.py exchange HOST PORT MESSAGE...  sends each MESSAGE (the unframed bytes of a
                                                    file) with hl7.client.MLLPClient on one
                                                    connection, each after the previous answer,
                                                    and prints for each one line "MSH-9 MSA-1
                                                    MSA-2 MSA-3" (tab-separated) of the answer as
                                                    hl7.parse reads it, or "no answer" when none
                                                    comes within 3 s (the next message then goes
                                                    on a new connection)
  order_life_peer.py worklist FOLDER                prints one sorted line per C-FIND response
                                                    (rsp*.dcm) in FOLDER, as pydicom reads it:
                                                    "PatientID|PatientName|AccessionNumber|
                                                    RequestedProcedureID|station AE title|start
                                                    date|start time"
"""
import glob
import os
import socket
import sys

import hl7
import pydicom
from hl7.client import MLLPClient


def field(segment, n):
    return str(segment[n]) if len(segment) > n else ""


def answer_line(answer):
    if not answer.startswith(b"\x0b") or not answer.endswith(b"\x1c\r"):
        return "unframed %r" % answer
    ack = hl7.parse(answer[1:-2].decode("latin-1"))
    msh, msa = ack.segment("MSH"), ack.segment("MSA")
    return "\t".join([field(msh, 9), field(msa, 1), field(msa, 2), field(msa, 3)])


def exchange(host, port, paths):
    client = None
    for path in paths:
        with open(path, "rb") as f:
            message = f.read()
        if client is None:
            client = MLLPClient(host, port)
            client.socket.settimeout(3)
        try:
            answer = client.send_message(message)
            while answer and not answer.endswith(b"\x1c\r"):
                answer += client.socket.recv(65536)
            print(answer_line(answer))
        except socket.timeout:
            print("no answer")
            client.close()
            client = None
    if client is not None:
        client.close()


def worklist(folder):
    lines = []
    for name in glob.glob(os.path.join(folder, "rsp*.dcm")):
        d = pydicom.dcmread(name)
        step = d.ScheduledProcedureStepSequence[0]
        lines.append("|".join(str(v) for v in [
            d.PatientID, d.PatientName, d.AccessionNumber, d.RequestedProcedureID,
            step.ScheduledStationAETitle, step.ScheduledProcedureStepStartDate,
            step.ScheduledProcedureStepStartTime]))
    for line in sorted(lines):
        print(line)


def main():
    command = sys.argv[1]
    if command == "exchange":
        exchange(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    elif command == "worklist":
        worklist(sys.argv[2])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
