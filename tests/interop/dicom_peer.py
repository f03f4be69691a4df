"""A small modality-side DICOM peer for the provider tests: proposes exactly the contexts asked
for, sends DIMSE requests with pydicom-encoded data sets and reads the responses back.

    dicom_peer.py PORT print         N-CREATE film session, N-CREATE Presentation LUT (named by the
                                     requester), N-CREATE film box, N-SET image box
    dicom_peer.py PORT find SYNTAX   worklist C-FIND proposing only SYNTAX (explicit little or big)
    dicom_peer.py PORT find-as-user  the same in explicit little endian, the request also carrying
                                     a user identity and a common extended negotiation sub-item
    dicom_peer.py PORT find-name SET NAME
                                     a worklist C-FIND of Patient's Name NAME (UTF-8, in hex), which
                                     pydicom writes in SET ("\\" between values); prints the Patient
                                     ID of each answer, then the final status
    dicom_peer.py PORT find-modality-items N
                                     a C-FIND in implicit VR whose step item holds Modality with an
                                     undefined length and one item of N empty elements; prints the
                                     answered Modality's length and bytes
    dicom_peer.py PORT find-reset CALLING ID READ [BUFFER [CERTIFICATE KEY CA]]
                                     as CALLING, a worklist C-FIND of Patient ID ID (wildcards
                                     allowed) whose answer is read whole (READ "all") or for its
                                     first READ responses, with a receive buffer of BUFFER bytes
                                     unless it is 0, under TLS when the client's certificate, key
                                     and CA are given; then the connection is reset (SO_LINGER 0,
                                     without TLS's goodbye), as a program that exits does. Prints
                                     the responses read with data sets, the bytes read, the receive
                                     buffer and the smallest response's bytes
"""
import io
import socket
import ssl
import struct
import sys

from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
from pydicom.filewriter import write_dataset

IMPLICIT = "1.2.840.10008.1.2"
EXPLICIT_LITTLE = "1.2.840.10008.1.2.1"
EXPLICIT_BIG = "1.2.840.10008.1.2.2"
WORKLIST_FIND = "1.2.840.10008.5.1.4.31"
FILM_SESSION = "1.2.840.10008.5.1.1.1"
FILM_BOX = "1.2.840.10008.5.1.1.2"
GRAYSCALE_IMAGE_BOX = "1.2.840.10008.5.1.1.4"
GRAYSCALE_PRINT_META = "1.2.840.10008.5.1.1.9"
PRESENTATION_LUT = "1.2.840.10008.5.1.1.23"
REQUESTED_LUT = "1.2.826.0.1.3680043.2.1125.73.23"


def encode(ds, syntax):
    fp = DicomBytesIO()
    fp.is_implicit_VR = syntax == IMPLICIT
    fp.is_little_endian = syntax != EXPLICIT_BIG
    write_dataset(fp, ds)
    return fp.getvalue()


def decode(data, syntax):
    return read_dataset(io.BytesIO(data), syntax == IMPLICIT, syntax != EXPLICIT_BIG)


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


APPLICATION_CONTEXT = "1.2.840.10008.3.1.1.1"


def associate_request(called, calling, contexts, user_items=b"", application_context=APPLICATION_CONTEXT):
    """An A-ASSOCIATE-RQ proposing exactly `contexts`: {id: (abstract syntax, [transfer syntaxes])}."""
    body = struct.pack(">HH", 1, 0) + called.encode().ljust(16) + calling.encode().ljust(16) + bytes(32)
    body += item(0x10, application_context.encode())
    for context_id, (abstract, syntaxes) in contexts.items():
        sub = item(0x30, abstract.encode()) + b"".join(item(0x40, s.encode()) for s in syntaxes)
        body += item(0x20, bytes([context_id, 0, 0, 0]) + sub)
    body += item(0x50, item(0x51, struct.pack(">I", 65536)) + item(0x52, b"1.2.3.4") + user_items)
    return struct.pack(">BBI", 1, 0, len(body)) + body


def connect(port, timeout, receive_buffer=None, tls=None):
    if receive_buffer:
        sock = socket.socket()
        sock.settimeout(timeout)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.connect(("127.0.0.1", port))
    else:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if tls:
        certificate, key, ca = tls
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(ca)
        context.load_cert_chain(certificate, key)
        sock = context.wrap_socket(sock, server_hostname="localhost")
    return sock


class Peer:
    def __init__(self, port, contexts, calling="PYPEER", user_items=b"", receive_buffer=None, tls=None):
        self.sock = connect(port, 30, receive_buffer, tls)
        self.sock.sendall(associate_request("RERAZ", calling, contexts, user_items))
        kind, accept = self.pdu()
        assert kind == 2, kind
        self.accepted = {}
        at = 68
        while at < len(accept):
            t, length = accept[at], struct.unpack(">H", accept[at + 2:at + 4])[0]
            if t == 0x21:
                content = accept[at + 4:at + 4 + length]
                self.accepted[content[0]] = content[8:].decode()
            at += 4 + length

    def recv(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def pdu(self):
        kind, _, length = struct.unpack(">BBI", self.recv(6))
        return kind, self.recv(length)

    def send_message(self, context_id, command, data=None):
        command_bytes = encode(command, IMPLICIT)
        self.sock.sendall(self.pdata(context_id, 0x03, command_bytes))
        if data is not None:
            self.sock.sendall(self.pdata(context_id, 0x02, encode(data, self.accepted[context_id])))

    @staticmethod
    def pdata(context_id, control, fragment):
        pdv = struct.pack(">IBB", len(fragment) + 2, context_id, control) + fragment
        return struct.pack(">BBI", 4, 0, len(pdv)) + pdv

    def receive_fragments(self):
        """One message's command and data set bytes, reassembled from as many PDVs as it takes."""
        parts = {0: b"", 1: b""}
        done = {0: False, 1: False}
        context_id = None
        while not done[1] or (not done[0] and command_has_data(parts[1])):
            kind, body = self.pdu()
            assert kind == 4, kind
            at = 0
            while at < len(body):
                length = struct.unpack(">I", body[at:at + 4])[0]
                context_id, control = body[at + 4], body[at + 5]
                parts[control & 1] += body[at + 6:at + 4 + length]
                done[control & 1] = done[control & 1] or bool(control & 2)
                at += 4 + length
        return context_id, parts[1], parts[0] if done[0] else None

    def receive_message(self):
        """One response: (command, data set or None)."""
        context_id, command_bytes, data_bytes = self.receive_fragments()
        command = decode(command_bytes, IMPLICIT)
        data = decode(data_bytes, self.accepted[context_id]) if data_bytes is not None else None
        return command, data

    def release(self):
        self.sock.sendall(bytes([5, 0, 0, 0, 0, 4, 0, 0, 0, 0]))
        kind, _ = self.pdu()
        assert kind == 6
        self.sock.close()


def command_has_data(command_bytes):
    return decode(command_bytes, IMPLICIT).CommandDataSetType != 0x0101


def command_set(field, message_id, sop_class, data_follows, **extra):
    ds = Dataset()
    ds.AffectedSOPClassUID = sop_class
    ds.CommandField = field
    ds.MessageID = message_id
    ds.CommandDataSetType = 0x0000 if data_follows else 0x0101
    for name, value in extra.items():
        setattr(ds, name, value)
    return ds


def run_print(port):
    peer = Peer(port, {1: (GRAYSCALE_PRINT_META, [EXPLICIT_LITTLE]), 3: (PRESENTATION_LUT, [EXPLICIT_LITTLE])},
                calling="PRINTER")
    session = Dataset()
    session.NumberOfCopies = "1"
    session.MediumType = "PAPER"
    peer.send_message(1, command_set(0x0140, 1, FILM_SESSION, True), session)
    response, data = peer.receive_message()
    assert response.CommandField == 0x8140 and response.Status == 0 and data is None
    assert response.MessageIDBeingRespondedTo == 1
    session_uid = response.AffectedSOPInstanceUID
    print("session", session_uid)

    # A printing modality may create its Presentation LUT before the film box that references it.
    lut = Dataset()
    lut.PresentationLUTShape = "IDENTITY"
    peer.send_message(3, command_set(0x0140, 4, PRESENTATION_LUT, True, AffectedSOPInstanceUID=REQUESTED_LUT), lut)
    response, data = peer.receive_message()
    assert response.CommandField == 0x8140 and response.Status == 0 and data is None, response
    assert response.AffectedSOPClassUID == PRESENTATION_LUT and response.MessageIDBeingRespondedTo == 4
    print("lut", "as requested" if response.AffectedSOPInstanceUID == REQUESTED_LUT else response.AffectedSOPInstanceUID)

    box = Dataset()
    box.ImageDisplayFormat = "STANDARD\\1,1"
    reference = Dataset()
    reference.ReferencedSOPClassUID = FILM_SESSION
    reference.ReferencedSOPInstanceUID = session_uid
    box.ReferencedFilmSessionSequence = [reference]
    lut_reference = Dataset()
    lut_reference.ReferencedSOPClassUID = PRESENTATION_LUT
    lut_reference.ReferencedSOPInstanceUID = REQUESTED_LUT
    box.ReferencedPresentationLUTSequence = [lut_reference]
    peer.send_message(1, command_set(0x0140, 2, FILM_BOX, True), box)
    response, data = peer.receive_message()
    assert response.Status == 0 and response.CommandDataSetType == 0x0102
    film_box_uid = response.AffectedSOPInstanceUID
    images = data.ReferencedImageBoxSequence
    assert [i.ReferencedSOPInstanceUID for i in images] == [film_box_uid + ".1", film_box_uid + ".2"]
    assert all(i.ReferencedSOPClassUID == GRAYSCALE_IMAGE_BOX for i in images)
    assert data.ImageDisplayFormat == "STANDARD\\1,1"
    print("filmbox", film_box_uid)

    image_box = Dataset()
    image_box.ImageBoxPosition = 1
    set_command = Dataset()
    set_command.RequestedSOPClassUID = GRAYSCALE_IMAGE_BOX
    set_command.CommandField = 0x0120
    set_command.MessageID = 3
    set_command.RequestedSOPInstanceUID = images[0].ReferencedSOPInstanceUID
    set_command.CommandDataSetType = 0x0000
    peer.send_message(1, set_command, image_box)
    response, data = peer.receive_message()
    assert response.CommandField == 0x8120 and response.Status == 0 and data is None
    assert response.AffectedSOPClassUID == GRAYSCALE_IMAGE_BOX
    assert response.AffectedSOPInstanceUID == images[0].ReferencedSOPInstanceUID
    assert "RequestedSOPInstanceUID" not in response
    print("set", response.AffectedSOPInstanceUID)
    peer.release()


def text_field(text):
    return struct.pack(">H", len(text)) + text


# A user name with a positive answer asked for (PS3.7 D.3.3.7), and the worklist's service class
# (D.3.3.6): what some modalities send with every request.
USER_IDENTITY = item(0x58, bytes([1, 1]) + text_field(b"tech1") + text_field(b""))
COMMON_EXTENDED = item(0x57, text_field(WORKLIST_FIND.encode()) + text_field(b"1.2.840.10008.4.2") + text_field(b""))


def run_find(port, syntax, user_items=b""):
    peer = Peer(port, {1: (WORKLIST_FIND, [syntax])}, calling="FINDER", user_items=user_items)
    assert peer.accepted[1] == syntax, peer.accepted
    identifier = Dataset()
    identifier.PatientName = ""
    identifier.PatientID = "P00007"
    identifier.PatientAge = "045Y"
    step = Dataset()
    step.Modality = ""
    step.ScheduledProcedureStepStartDate = ""
    identifier.ScheduledProcedureStepSequence = [step]
    peer.send_message(1, command_set(0x0020, 7, WORKLIST_FIND, True, Priority=0), identifier)
    while True:
        response, data = peer.receive_message()
        if response.Status not in (0xFF00, 0xFF01):
            break
        step = data.ScheduledProcedureStepSequence[0]
        print(data.PatientID, data.PatientName, repr(data.PatientAge), step.Modality,
              step.ScheduledProcedureStepStartDate, "%04X" % response.Status)
    assert response.Status == 0 and response.MessageIDBeingRespondedTo == 7
    peer.release()


def run_find_name(port, charset, name):
    peer = Peer(port, {1: (WORKLIST_FIND, [EXPLICIT_LITTLE])}, calling="FINDER")
    identifier = Dataset()
    identifier.SpecificCharacterSet = charset.split("\\") if "\\" in charset else charset
    identifier.PatientName = name
    identifier.PatientID = ""
    peer.send_message(1, command_set(0x0020, 9, WORKLIST_FIND, True, Priority=0), identifier)
    while True:
        response, data = peer.receive_message()
        if response.Status not in (0xFF00, 0xFF01):
            break
        print(data.PatientID)
    print("status %04X" % response.Status)
    peer.release()


def implicit_element(group, element, value):
    return struct.pack("<HHI", group, element, len(value)) + value


def undefined(group, element, content):
    """An undefined-length element or item with its content and its delimiter."""
    delimiter = 0xE00D if (group, element) == (0xFFFE, 0xE000) else 0xE0DD
    return struct.pack("<HHI", group, element, 0xFFFFFFFF) + content + struct.pack("<HHI", 0xFFFE, delimiter, 0)


def run_find_modality_items(port, count):
    """Modality is a code string: items hung on it must never reach the answer, nor make it longer."""
    peer = Peer(port, {1: (WORKLIST_FIND, [IMPLICIT])}, calling="FINDER")
    identifier = Dataset()
    identifier.PatientID = "P00008"
    empties = b"".join(implicit_element(0x0011, 0x1000 + i % 0xF000, b"") for i in range(count))
    modality = undefined(0x0008, 0x0060, undefined(0xFFFE, 0xE000, empties))
    step = undefined(0xFFFE, 0xE000, modality + implicit_element(0x0040, 0x0002, b""))
    data = encode(identifier, IMPLICIT) + undefined(0x0040, 0x0100, step)
    peer.sock.sendall(peer.pdata(1, 0x03, encode(command_set(0x0020, 7, WORKLIST_FIND, True, Priority=0), IMPLICIT)))
    peer.sock.sendall(peer.pdata(1, 0x02, data))
    while True:
        response, answer = peer.receive_message()
        if response.Status != 0xFF00:
            break
        value = answer.ScheduledProcedureStepSequence[0].get_item(0x00080060).value
        print(len(value), value)
    print("status %04X" % response.Status)
    peer.release()


class CountingPeer(Peer):
    """A Peer that counts the bytes it has read."""
    received = 0

    def recv(self, count):
        data = super().recv(count)
        self.received += len(data)
        return data


def run_find_reset(port, calling, patient_id, read, receive_buffer=None, tls=None):
    peer = CountingPeer(port, {1: (WORKLIST_FIND, [IMPLICIT])}, calling=calling, receive_buffer=receive_buffer,
                tls=tls)
    identifier = Dataset()
    identifier.PatientName = ""
    identifier.PatientID = patient_id
    peer.send_message(1, command_set(0x0020, 3, WORKLIST_FIND, True, Priority=0), identifier)
    answered = 0
    smallest = None
    while read == "all" or answered < int(read):
        before = peer.received
        response, data = peer.receive_message()
        if data is None:
            assert response.Status == 0, "%04X" % response.Status
            break
        answered += 1
        smallest = min(smallest or peer.received, peer.received - before)
    buffer = peer.sock.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)
    peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    peer.sock.close()
    print(answered, peer.received, buffer, smallest)


if __name__ == "__main__":
    port = int(sys.argv[1])
    if sys.argv[2] == "print":
        run_print(port)
    elif sys.argv[2] == "find-reset":
        run_find_reset(port, sys.argv[3], sys.argv[4], sys.argv[5],
                       int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6] != "0" else None,
                       sys.argv[7:10] if len(sys.argv) > 9 else None)
    elif sys.argv[2] == "find-modality-items":
        run_find_modality_items(port, int(sys.argv[3]))
    elif sys.argv[2] == "find-name":
        run_find_name(port, sys.argv[3], bytes.fromhex(sys.argv[4]).decode("utf-8"))
    elif sys.argv[2] == "find-as-user":
        run_find(port, EXPLICIT_LITTLE, USER_IDENTITY + COMMON_EXTENDED)
    else:
        run_find(port, {"little": EXPLICIT_LITTLE, "big": EXPLICIT_BIG}[sys.argv[3]])
