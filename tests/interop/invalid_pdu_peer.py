"""Invalid PDUs in an established association, each on an association of its own: prints what the
provider sent back, one line a PDU, until its A-ABORT or A-RELEASE-RP (then the peer closes) or
its close ("closed"), then the status of a C-ECHO on a new association, which shows the provider
still serving.

    invalid_pdu_peer.py PORT CALLED CASE [CALLING]
    invalid_pdu_peer.py PORT CALLED list      the names of the cases

CALLING (FAULTY unless given) is the calling AE title of the case's association; the C-ECHO's is NEXT.

The peer waits 20 s at most for each answer, a third of the provider's 60 s receive time-out: an
answer that only that time-out could have brought shows as "no answer".
"""
import socket
import struct
import sys

from dicom_peer import IMPLICIT, WORKLIST_FIND, associate_request, command_set, connect, encode

VERIFICATION = "1.2.840.10008.1.1"
DEFLATE = "1.2.840.10008.1.2.1.99"
WAIT = 20

# Verification on 1, the worklist on 3, a context refused (result 4) on 5.
CONTEXTS = {1: (VERIFICATION, [IMPLICIT]), 3: (WORKLIST_FIND, [IMPLICIT]), 5: (WORKLIST_FIND, [DEFLATE])}


def pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def pdv(context_id, control, fragment):
    return struct.pack(">IBB", len(fragment) + 2, context_id, control) + fragment


def pdata(*pdvs):
    return pdu(4, b"".join(pdvs))


RELEASE_RQ = pdu(5, bytes(4))
ABORT = pdu(7, bytes(4))
ECHO = encode(command_set(0x0030, 1, VERIFICATION, False), IMPLICIT)
FIND = encode(command_set(0x0020, 2, WORKLIST_FIND, True, Priority=0), IMPLICIT)
QUERY = bytes.fromhex("10001000 00000000 10002000 00000000")  # Patient's Name and ID, empty


def receive(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_pdu(sock):
    header = receive(sock, 6)
    if header is None:
        return None
    kind, _, length = struct.unpack(">BBI", header)
    body = receive(sock, length)
    return None if body is None else (kind, body)


def status_of(body):
    """The Status (0000,0900) of the command set in a P-DATA-TF of one whole command PDV."""
    command = body[6:]
    at = 0
    while at + 8 <= len(command):
        group, element, length = struct.unpack("<HHI", command[at:at + 8])
        if (group, element) == (0, 0x0900):
            return struct.unpack("<H", command[at + 8:at + 10])[0]
        at += 8 + length
    return None


def describe(kind, body):
    if kind == 7:
        return "A-ABORT source %d reason %d" % (body[2], body[3])
    if kind == 6:
        return "A-RELEASE-RP"
    if kind == 4:
        status = status_of(body)
        return "P-DATA context %d status %s" % (body[4], "none" if status is None else "%04X" % status)
    return "PDU %02X" % kind


def associate(port, called, calling, contexts=CONTEXTS):
    sock = connect(port, WAIT)
    sock.sendall(associate_request(called, calling, contexts))
    answer = read_pdu(sock)
    if answer is None or answer[0] != 2:
        raise SystemExit("association not accepted: %r" % (answer,))
    return sock, answer[1]


def results(accept):
    """The result of each context in an A-ASSOCIATE-AC, by ID."""
    found = {}
    at = 68
    while at + 4 <= len(accept):
        kind, length = accept[at], struct.unpack(">H", accept[at + 2:at + 4])[0]
        if kind == 0x21:
            found[accept[at + 4]] = accept[at + 6]
        at += 4 + length
    return found


def answers(sock):
    """Every PDU the provider sends until it ends the association."""
    lines = []
    try:
        while True:
            got = read_pdu(sock)
            if got is None:
                lines.append("closed")
                break
            lines.append(describe(*got))
            if got[0] in (6, 7):
                # Released or aborted: the requester closes the connection (PS3.8 9.2, AR-3, AA-3).
                break
    except socket.timeout:
        lines.append("no answer")
    except ConnectionResetError:
        lines.append("reset")
    sock.close()
    return lines


# Each case: the bytes sent after the accept, at once.
CASES = {
    "data-before-last-command-fragment": pdata(pdv(3, 0x01, FIND[:20]), pdv(3, 0x02, QUERY)),
    "command-fragment-after-last": pdata(pdv(3, 0x03, FIND), pdv(3, 0x01, FIND[:20])),
    "other-context-interleaved": pdata(pdv(3, 0x01, FIND[:20]), pdv(1, 0x03, ECHO)),
    "pdv-longer-than-pdu": pdu(4, struct.pack(">IBB", len(ECHO) + 12, 1, 0x03) + ECHO),
    "pdv-length-0": pdu(4, struct.pack(">IBB", 0, 1, 0x03)),
    "pdv-length-1": pdu(4, struct.pack(">IBB", 1, 1, 0x03)),
    "p-data-without-pdv": pdu(4, b""),
    "3-trailing-bytes": pdu(4, pdv(1, 0x03, ECHO) + bytes(3)),
    "command-where-data-set-due": pdata(pdv(3, 0x03, FIND)) + pdata(pdv(1, 0x03, ECHO)),
    "pdu-type-09": pdu(9, bytes(4)),
    "second-associate-rq": associate_request("RERAZ", "FAULTY", CONTEXTS),
    "data-after-echo": pdata(pdv(1, 0x03, ECHO)) + pdata(pdv(1, 0x02, QUERY)),
    "context-never-proposed": pdata(pdv(9, 0x03, ECHO)),
    "context-refused": pdata(pdv(5, 0x03, FIND), pdv(5, 0x02, QUERY)),
    "context-even": pdata(pdv(4, 0x03, FIND), pdv(4, 0x02, QUERY)),
    # A command cut short by its last-fragment bit, then the peer's own end of the association.
    "command-cut-then-abort": pdata(pdv(3, 0x03, FIND[:20])) + ABORT,
    "command-cut-then-release": pdata(pdv(3, 0x03, FIND[:20])) + RELEASE_RQ,
    # While the rest of the command or the data set is due, the peer ends the association.
    "release-mid-command": pdata(pdv(3, 0x01, FIND[:20])) + RELEASE_RQ,
    "abort-mid-message": pdata(pdv(3, 0x03, FIND)) + ABORT,
    "release-mid-message": pdata(pdv(3, 0x03, FIND)) + RELEASE_RQ,
}

# The even ID 4 is proposed there too.
EVEN_CONTEXTS = {**CONTEXTS, 4: (WORKLIST_FIND, [IMPLICIT])}


def echo_status(port, called):
    sock, _ = associate(port, called, "NEXT", {1: (VERIFICATION, [IMPLICIT])})
    sock.sendall(pdata(pdv(1, 0x03, ECHO)))
    got = read_pdu(sock)
    sock.sendall(RELEASE_RQ)
    read_pdu(sock)
    sock.close()
    return "echo " + ("none" if got is None else describe(*got).split()[-1])


def main():
    port, called, case = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    calling = sys.argv[4] if len(sys.argv) > 4 else "FAULTY"
    if case == "list":
        print("\n".join(CASES))
        return
    contexts = EVEN_CONTEXTS if case == "context-even" else CONTEXTS
    sock, accept = associate(port, called, calling, contexts)
    if case == "context-even":
        print("context 4 result %d" % results(accept).get(4, -1))
    sock.sendall(CASES[case])
    print("\n".join(answers(sock)))
    print(echo_status(port, called))


if __name__ == "__main__":
    main()
