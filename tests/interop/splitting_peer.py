"""Legal splittings of requests, each answered as the whole request is: a C-ECHO, a C-FIND in the
three transfer syntaxes, an N-CREATE of a film session and a C-FIND followed by its C-CANCEL, each
sent whole and then split into fragments of 1 to 64 bytes, one PDV a PDU, every PDV of a part in
one PDU, or command and data set in one PDU, and once written byte by byte (not the C-CANCEL,
which must have come when the C-FIND's answer ends, so that it cancels it). Prints one line a
request: the statuses of its answer whole, how many splittings were sent and how many answers
differed from the whole request's.

    splitting_peer.py PORT CALLED
"""
import struct
import sys

from pydicom.dataset import Dataset

from corner_peer import query
from dicom_peer import (EXPLICIT_BIG, EXPLICIT_LITTLE, FILM_SESSION, GRAYSCALE_PRINT_META, IMPLICIT, WORKLIST_FIND,
                        Peer, command_set, encode)

VERIFICATION_UID = "1.2.840.10008.1.1"

FRAGMENT_SIZES = (1, 2, 3, 5, 8, 13, 64)
CONTEXTS = {1: (VERIFICATION_UID, [IMPLICIT]), 3: (WORKLIST_FIND, [IMPLICIT]), 5: (WORKLIST_FIND, [EXPLICIT_LITTLE]),
            7: (WORKLIST_FIND, [EXPLICIT_BIG]), 9: (GRAYSCALE_PRINT_META, [EXPLICIT_LITTLE])}


def pdv(context_id, control, fragment):
    return struct.pack(">IBB", len(fragment) + 2, context_id, control) + fragment


def pdu(pdvs):
    body = b"".join(pdvs)
    return struct.pack(">BBI", 4, 0, len(body)) + body


def fragments(context_id, is_command, message, size):
    """The PDVs of one message part in fragments of `size` bytes, the last one marked."""
    base = 1 if is_command else 0
    pieces = [message[at:at + size] for at in range(0, len(message), size)] or [b""]
    return [pdv(context_id, base | (2 if n == len(pieces) - 1 else 0), piece) for n, piece in enumerate(pieces)]


def framed(context_id, command, data, size, packing):
    """A request's PDUs: `packing` is "pdv" (one PDV a PDU), "part" (one PDU a part) or "message"."""
    parts = [fragments(context_id, True, command, size)]
    if data is not None:
        parts.append(fragments(context_id, False, data, size))
    if packing == "pdv":
        return b"".join(pdu([each]) for part in parts for each in part)
    if packing == "part":
        return b"".join(pdu(part) for part in parts)
    return pdu([each for part in parts for each in part])


def cancel(message_id):
    command = Dataset()
    command.CommandField = 0x0FFF
    command.MessageIDBeingRespondedTo = message_id
    command.CommandDataSetType = 0x0101
    return encode(command, IMPLICIT)


class Splitter(Peer):
    def answer_bytes(self):
        """The raw PDUs of one request's answers, through the final response of a C-FIND, and the
        statuses they carry."""
        received = b""
        statuses = []
        while True:
            kind, body = self.pdu()
            assert kind == 4, kind
            received += body
            control = body[5]
            if control & 1 and control & 2:
                status = status_of(body[6:])
                statuses.append("%04X" % status)
                if status not in (0xFF00, 0xFF01):
                    # A final or a lone response; a data set may follow one that announces it.
                    if has_data_set(body[6:]):
                        kind, body = self.pdu()
                        received += body
                    return received, " ".join(statuses)

    def ask(self, request, writes_bytewise=False):
        if writes_bytewise:
            for byte in request:
                self.sock.sendall(bytes([byte]))
        else:
            self.sock.sendall(request)
        return self.answer_bytes()


def elements(command):
    at = 0
    while at + 8 <= len(command):
        group, element, length = struct.unpack("<HHI", command[at:at + 8])
        yield (group, element), command[at + 8:at + 8 + length]
        at += 8 + length


def status_of(command):
    return next((struct.unpack("<H", value)[0] for tag, value in elements(command) if tag == (0, 0x0900)), None)


def has_data_set(command):
    return next((struct.unpack("<H", value)[0] != 0x0101 for tag, value in elements(command) if tag == (0, 0x0800)),
                False)


def requests():
    """(name, context, command bytes, data set bytes or None, bytes sent after it whole)."""
    yield "C-ECHO", 1, encode(command_set(0x0030, 1, VERIFICATION_UID, False), IMPLICIT), None, b""
    for context_id, syntax in ((3, IMPLICIT), (5, EXPLICIT_LITTLE), (7, EXPLICIT_BIG)):
        yield ("C-FIND " + syntax, context_id, encode(command_set(0x0020, 2, WORKLIST_FIND, True, Priority=0), IMPLICIT),
               encode(query(), syntax), b"")
    session = Dataset()
    session.NumberOfCopies = "1"
    yield ("N-CREATE", 9, encode(command_set(0x0140, 3, FILM_SESSION, True,
                                             AffectedSOPInstanceUID="1.2.826.0.1.3680043.2.1125.73.1"), IMPLICIT),
           encode(session, EXPLICIT_LITTLE), b"")
    yield ("C-CANCEL", 3, encode(command_set(0x0020, 4, WORKLIST_FIND, True, Priority=0), IMPLICIT),
           encode(query(), IMPLICIT), pdu([pdv(3, 0x03, cancel(4))]))


def main():
    port, called = int(sys.argv[1]), sys.argv[2]
    peer = Splitter(port, CONTEXTS, calling="SPLITTER")
    for name, context_id, command, data, after in requests():
        whole, statuses = peer.ask(framed(context_id, command, data, len(command) + len(data or b""), "message") + after)
        sent = differ = 0
        for size in FRAGMENT_SIZES:
            for packing in ("pdv", "part", "message"):
                sent += 1
                differ += peer.ask(framed(context_id, command, data, size, packing) + after)[0] != whole
        if not after:
            # Written a byte at a time; a C-CANCEL is not, since it must have come when the answer ends.
            sent += 1
            differ += peer.ask(framed(context_id, command, data, 7, "pdv"), writes_bytewise=True)[0] != whole
        print("%s %s: %d splittings, %d answered otherwise" % (name, statuses, sent, differ))
    peer.release()


if __name__ == "__main__":
    main()
