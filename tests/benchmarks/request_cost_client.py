"""One worklist C-FIND whose identifier holds COUNT empty return keys, at the top level or inside
the Scheduled Procedure Step item, and a C-ECHO on another association once the request is sent.

    request_cost_client.py PORT COUNT top|item

Prints "answers N, find S s, echo S s, echo first yes|no": the pending answers, the seconds from
the request's last byte to the final answer, the C-ECHO's seconds, and whether the echo was answered
before the C-FIND was.
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "interop"))
from dicom_peer import IMPLICIT, WORKLIST_FIND, Peer, command_set, decode, encode  # noqa: E402

VERIFICATION = "1.2.840.10008.1.1"


def element(group, number, value=b""):
    return struct.pack("<HHI", group, number, len(value)) + value


def keys(count):
    """COUNT empty elements of distinct private tags, in tag order (groups 0009, 000B, ...)."""
    out = []
    for i in range(count):
        group, number = 0x0009 + 2 * (i // 0xF000), 0x1000 + i % 0xF000
        out.append(element(group, number))
    return b"".join(out)


def undefined(group, number, content):
    delimiter = 0xE00D if (group, number) == (0xFFFE, 0xE000) else 0xE0DD
    return struct.pack("<HHI", group, number, 0xFFFFFFFF) + content + struct.pack("<HHI", 0xFFFE, delimiter, 0)


def main():
    port, count, place = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    patient = element(0x0010, 0x0020, b"P00001")
    if place == "top":
        step = undefined(0xFFFE, 0xE000, element(0x0008, 0x0060))
        identifier = keys(count) + patient + undefined(0x0040, 0x0100, step)
    else:
        # The keys' private groups sort before Modality (0008,0060) in group 0009 on: kept in order.
        step = undefined(0xFFFE, 0xE000, element(0x0008, 0x0060) + keys(count))
        identifier = patient + undefined(0x0040, 0x0100, step)

    finder = Peer(port, {1: (WORKLIST_FIND, [IMPLICIT])}, calling="COSTLY")
    command = encode(command_set(0x0020, 1, WORKLIST_FIND, True, Priority=0), IMPLICIT)
    finder.sock.sendall(finder.pdata(1, 0x03, command))
    # PDVs of at most the 64 KB the peer said it reads.
    for at in range(0, len(identifier), 60000):
        last = at + 60000 >= len(identifier)
        finder.sock.sendall(finder.pdata(1, 0x02 if last else 0x00, identifier[at:at + 60000]))
    sent = time.monotonic()

    echo_started = time.monotonic()
    echoer = Peer(port, {1: (VERIFICATION, [IMPLICIT])}, calling="ECHO")
    echoer.send_message(1, command_set(0x0030, 1, VERIFICATION, False))
    response, _ = echoer.receive_message()
    assert response.Status == 0, response
    echo_seconds = time.monotonic() - echo_started
    echoer.release()

    answers = 0
    first_answer = None
    while True:
        _, command_bytes, _ = finder.receive_fragments()
        if first_answer is None:
            first_answer = time.monotonic()
        status = decode(command_bytes, IMPLICIT).Status
        if status != 0xFF00:
            break
        answers += 1
    done = time.monotonic()
    assert status == 0, "status %04X" % status
    finder.release()
    print("answers %d, find %.2f s, echo %.3f s, echo first %s"
          % (answers, done - sent, echo_seconds, "yes" if echo_started + echo_seconds < first_answer else "no"))


if __name__ == "__main__":
    main()
