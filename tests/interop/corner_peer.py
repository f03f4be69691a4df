"""Requests from the corners of the protocol that modalities do send, each on an association of its
own; prints one line for what was negotiated and one for each answer, and checks every answer (its
command set and its data set) with dciodvfy, printing each error it finds.

    corner_peer.py PORT CALLED CASE FOLDER

CASE is one of: mpps, film-session, deflate-alone, deflate-beside, jpeg-only, two-items,
group-lengths, cancel-other, command-two-pdvs, the UIDs padded to an even length:
padded-transfer-syntax, blank-padded-transfer-syntax, padded-abstract-syntax,
padded-application-context, twice-padded-transfer-syntax, transfer-syntax-and-digit, and identifiers
in implicit VR: private-sequence (a private sequence of undefined length before the Patient ID, which
asks for NO-SUCH-PATIENT, then for P00001), and ones that cannot be read: value-past-end, cut-header,
nested-too-deep. The other worklist queries ask for Patient ID P00001.
FOLDER receives the answers as files for dciodvfy.
"""
import glob
import io
import os
import struct
import subprocess
import sys
import time

from pydicom.dataset import Dataset
from pydicom.filereader import read_dataset

from dicom_peer import (APPLICATION_CONTEXT, EXPLICIT_LITTLE, IMPLICIT, WORKLIST_FIND, Peer, associate_request,
                        command_set, connect, encode, implicit_element, undefined)

VERIFICATION = "1.2.840.10008.1.1"
MPPS = "1.2.840.10008.3.1.2.3.3"
FILM_SESSION = "1.2.840.10008.5.1.1.1"
GRAYSCALE_PRINT_META = "1.2.840.10008.5.1.1.9"
DEFLATE = "1.2.840.10008.1.2.1.99"
JPEG_BASELINE = "1.2.840.10008.1.2.4.50"
REQUESTED_INSTANCE = "1.2.826.0.1.3680043.2.1125.73.7"


def read(raw, syntax):
    return read_dataset(io.BytesIO(raw), syntax == IMPLICIT, syntax != "1.2.840.10008.1.2.2")


class Association(Peer):
    """An association whose contexts may be refused: the proposal and the answers as they come."""

    def __init__(self, port, called, contexts, application_context=APPLICATION_CONTEXT):
        self.folder = None
        self.answers = 0
        self.sock = connect(port, 20)
        self.sock.sendall(associate_request(called, "CORNER", contexts, application_context=application_context))
        kind, accept = self.pdu()
        self.accepted = {}
        self.results = {}
        if kind != 2:
            print("association rejected" if kind == 3 else "PDU %d" % kind)
            return
        at = 68
        while at < len(accept):
            t, length = accept[at], struct.unpack(">H", accept[at + 2:at + 4])[0]
            if t == 0x21:
                content = accept[at + 4:at + 4 + length]
                self.results[content[0]] = content[2]
                if content[2] == 0:
                    self.accepted[content[0]] = content[8:].decode()
            at += 4 + length
        print(", ".join("context %d result %d" % (c, r) for c, r in sorted(self.results.items())))

    def data_syntax(self, context_id):
        # Every accepted syntax but the two of their own writes its data set in explicit VR little endian.
        syntax = self.accepted[context_id]
        return syntax if syntax in (IMPLICIT, "1.2.840.10008.1.2.2") else EXPLICIT_LITTLE

    def request(self, context_id, command, data=None):
        return self.pdata(context_id, 0x03, encode(command, IMPLICIT)) + (
            b"" if data is None else self.pdata(context_id, 0x02, encode(data, self.data_syntax(context_id))))

    def pdu(self):
        kind, body = super().pdu()
        if kind == 7:
            print("A-ABORT")
            sys.exit(0)
        return kind, body

    def answer(self):
        """One answer: its command and data set (None when it has none), each checked by dciodvfy."""
        context_id, command, data = self.receive_fragments()
        self.verify(command, IMPLICIT)
        if data is not None:
            self.verify(data, self.data_syntax(context_id))
        return read(command, IMPLICIT), None if data is None else read(data, self.data_syntax(context_id))

    def verify(self, raw, syntax):
        self.answers += 1
        name = os.path.join(self.folder, "answer%04d.bin" % self.answers)
        with open(name, "wb") as out:
            out.write(raw)
        checked = subprocess.run(["dciodvfy", "-input-nometa", "-input-ts", syntax, name],
                                 capture_output=True, text=True, errors="replace")
        for line in (checked.stdout + checked.stderr).splitlines():
            # An answer is no stored object: that dciodvfy finds no object for it is no fault.
            if line.startswith("Error") and "Information Object Not found" not in line:
                print("dciodvfy: " + line)


def group_lengths(dataset, path=""):
    found = []
    for element in dataset:
        tag = "%s(%04X,%04X)" % (path, element.tag.group, element.tag.element)
        if element.tag.element == 0:
            found.append(tag)
        if element.VR == "SQ":
            for each in element.value:
                found += group_lengths(each, tag + "/")
    return found


def explicit(group, element, vr, value):
    if vr == "SQ":
        return struct.pack("<HH2sHI", group, element, b"SQ", 0, len(value)) + value
    return struct.pack("<HH2sH", group, element, vr.encode(), len(value)) + value


def explicit_item(content, defined=True):
    if defined:
        return struct.pack("<HHI", 0xFFFE, 0xE000, len(content)) + content
    return struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + content + struct.pack("<HHI", 0xFFFE, 0xE00D, 0)


def group_length(group, value):
    return explicit(group, 0x0000, "UL", struct.pack("<I", value))


def query_with_group_lengths():
    """The query in explicit VR little endian with group lengths at the top, in the step's item and
    in an item of a sequence answered as sent, each one's value as a requester may have reckoned
    it; none fits what an answer holds. Built by hand: pydicom leaves group lengths out."""
    reference = explicit_item(group_length(0x0008, 28) + explicit(0x0008, 0x1150, "UI", b"1.2.840.10008.3.1.2.3.1\0") +
                              explicit(0x0008, 0x1155, "UI", b"1.2.3.4\0"), defined=False)
    undefined_sequence = struct.pack("<HH2sHI", 0x0008, 0x1110, b"SQ", 0, 0xFFFFFFFF) + reference + struct.pack(
        "<HHI", 0xFFFE, 0xE0DD, 0)
    step = explicit_item(group_length(0x0008, 10) + explicit(0x0008, 0x0060, "CS", b"") + group_length(0x0040, 30) +
                         explicit(0x0040, 0x0001, "AE", b"") + explicit(0x0040, 0x0002, "DA", b""))
    return (group_length(0x0008, 40) + undefined_sequence + group_length(0x0010, 24) +
            explicit(0x0010, 0x0010, "PN", b"") + explicit(0x0010, 0x0020, "LO", b"P00001") +
            explicit(0x0040, 0x0100, "SQ", step))


def query(two_items=False):
    identifier = Dataset()
    identifier.PatientName = ""
    identifier.PatientID = "P00001"
    step = Dataset()
    step.Modality = ""
    step.ScheduledStationAETitle = ""
    step.ScheduledProcedureStepStartDate = ""
    identifier.ScheduledProcedureStepSequence = [step]
    if two_items:
        other = Dataset()
        other.Modality = "MR"
        identifier.ScheduledProcedureStepSequence.append(other)
    return identifier


def find_command(message_id):
    return command_set(0x0020, message_id, WORKLIST_FIND, True, Priority=0)


def print_find_answers(association, show_group_lengths=False):
    while True:
        command, data = association.answer()
        # Either pending status: the group-lengths query carries a reference, a key not matched on.
        if command.Status not in (0xFF00, 0xFF01):
            break
        line = "match " + data.get("PatientID", "without Patient ID")
        if show_group_lengths:
            line += ", group lengths: " + (" ".join(group_lengths(data)) or "none")
        print(line)
    line = "final %04X" % command.Status
    if "OffendingElement" in command:
        line += ", offending " + " ".join("(%04X,%04X)" % (t.group, t.element) for t in
                                          (command.OffendingElement if command["OffendingElement"].VM > 1
                                           else [command.OffendingElement]))
    if "ErrorComment" in command:
        line += ", comment present"
    print(line)


def run_mpps(a):
    if 1 not in a.accepted:
        return
    create = command_set(0x0140, 1, MPPS, True, AffectedSOPInstanceUID=REQUESTED_INSTANCE)
    step = Dataset()
    step.PerformedProcedureStepStatus = "IN PROGRESS"
    step.PerformedProcedureStepID = "PPS1"
    a.sock.sendall(a.request(1, create, step))
    command, _ = a.answer()
    print("N-CREATE %04X" % command.Status)
    update = Dataset()
    update.CommandField = 0x0120
    update.MessageID = 2
    update.RequestedSOPClassUID = MPPS
    update.RequestedSOPInstanceUID = REQUESTED_INSTANCE
    update.CommandDataSetType = 0x0000
    done = Dataset()
    done.PerformedProcedureStepStatus = "COMPLETED"
    a.sock.sendall(a.request(1, update, done))
    command, _ = a.answer()
    print("N-SET %04X" % command.Status)
    a.sock.sendall(a.request(3, command_set(0x0030, 3, VERIFICATION, False)))
    command, _ = a.answer()
    print("C-ECHO %04X" % command.Status)


def run_film_session(a):
    if 1 not in a.accepted:
        return
    session = Dataset()
    session.NumberOfCopies = "1"
    for message_id, named in ((1, REQUESTED_INSTANCE), (2, None)):
        extra = {"AffectedSOPInstanceUID": named} if named else {}
        a.sock.sendall(a.request(1, command_set(0x0140, message_id, FILM_SESSION, True, **extra), session))
        command, _ = a.answer()
        answered = command.AffectedSOPInstanceUID
        whose = "as requested" if answered == REQUESTED_INSTANCE else (
            "made here" if answered and named is None else "another: " + answered)
        print("N-CREATE %04X, instance %s" % (command.Status, whose))


def run_find_on(a, context_id):
    if context_id not in a.accepted:
        return
    a.sock.sendall(a.request(context_id, find_command(7), query()))
    print_find_answers(a)


def run_two_items(a):
    a.sock.sendall(a.request(1, find_command(7), query(two_items=True)))
    print_find_answers(a)


def run_group_lengths(a):
    a.sock.sendall(a.pdata(1, 0x03, encode(find_command(7), IMPLICIT)) + a.pdata(1, 0x02, query_with_group_lengths()))
    print_find_answers(a, show_group_lengths=True)


def run_cancel_other(a):
    cancel = Dataset()
    cancel.CommandField = 0x0FFF
    cancel.MessageIDBeingRespondedTo = 99
    cancel.CommandDataSetType = 0x0101
    a.sock.sendall(a.request(1, find_command(7), query()) + a.request(1, cancel))
    print_find_answers(a)


def run_command_two_pdvs(a):
    command = encode(find_command(7), IMPLICIT)
    a.sock.sendall(a.pdata(1, 0x01, command[:20]))
    time.sleep(0.2)
    a.sock.sendall(a.pdata(1, 0x03, command[20:]) + a.pdata(1, 0x02, encode(query(), a.data_syntax(1))))
    print_find_answers(a)


def private_sequence_query(patient_id):
    """In implicit VR, a private sequence of undefined length whose tag no dictionary knows, with a
    value in its item, and the Patient ID after it; built by hand, as pydicom writes tag order."""
    step = Dataset()
    step.Modality = ""
    identifier = Dataset()
    identifier.ScheduledProcedureStepSequence = [step]
    private = (implicit_element(0x0029, 0x0010, b"SOMEONE ") +
               undefined(0x0029, 0x1010, undefined(0xFFFE, 0xE000, implicit_element(0x0029, 0x1011, b"ABCD"))))
    patient = implicit_element(0x0010, 0x0020, patient_id.encode().ljust(len(patient_id) + len(patient_id) % 2))
    return implicit_element(0x0010, 0x0010, b"") + private + patient + encode(identifier, IMPLICIT)


def run_private_sequence(a):
    for message_id, patient_id in ((7, "NO-SUCH-PATIENT"), (8, "P00001")):
        a.sock.sendall(a.pdata(1, 0x03, encode(find_command(message_id), IMPLICIT)) +
                       a.pdata(1, 0x02, private_sequence_query(patient_id)))
        while True:
            command, data = a.answer()
            if command.Status not in (0xFF00, 0xFF01):
                break
            # Of zero length, a private sequence reads as an empty value: pydicom cannot tell it is one.
            answered = data.get((0x0029, 0x1010))
            print("match %s %04X, private sequence: %s" % (
                data.get("PatientID", "without Patient ID"), command.Status, "absent" if answered is None else
                "%d items" % len(answered.value) if answered.value else "empty"))
        print("final %04X%s" % (command.Status, ", comment present" if "ErrorComment" in command else ""))


def nested(levels):
    """Step sequences inside step sequences, each of undefined length with one item."""
    open_level = struct.pack("<HHIHHI", 0x0040, 0x0100, 0xFFFFFFFF, 0xFFFE, 0xE000, 0xFFFFFFFF)
    close_level = struct.pack("<HHIHHI", 0xFFFE, 0xE00D, 0, 0xFFFE, 0xE0DD, 0)
    return open_level * levels + close_level * levels


# Identifiers that cannot be read as a data set, the keys before the fault matching every row or
# P00001: a value running past the end, a header cut short, and sequences nested deeper than any
# request needs before a Patient ID that no row holds.
UNREADABLE = {
    "value-past-end": implicit_element(0x0010, 0x0010, b"") + struct.pack("<HHI", 0x0010, 0x0020, 64) + b"P00001",
    "cut-header": encode(query(), IMPLICIT) + struct.pack("<HH", 0x0010, 0x0030),
    "nested-too-deep": (implicit_element(0x0010, 0x0010, b"") + nested(40) +
                        implicit_element(0x0010, 0x0020, b"NO-SUCH-PATIENT ")),
}


def run_unreadable(a, name):
    a.sock.sendall(a.pdata(1, 0x03, encode(find_command(7), IMPLICIT)) + a.pdata(1, 0x02, UNREADABLE[name]))
    print_find_answers(a)


def run_echo_on(a, context_id):
    """A C-ECHO on the context, the accepted transfer syntax's bytes shown as they came."""
    if context_id not in a.accepted:
        return
    print("accepted %r" % a.accepted[context_id])
    a.sock.sendall(a.request(context_id, command_set(0x0030, 5, VERIFICATION, False)))
    command, _ = a.answer()
    print("C-ECHO %04X" % command.Status)


def run_padded_find(a):
    if 1 not in a.accepted:
        return
    print("accepted %r" % a.accepted[1])
    run_find_on(a, 1)


CASES = {
    "mpps": ({1: (MPPS, [IMPLICIT]), 3: (VERIFICATION, [IMPLICIT])}, run_mpps),
    "film-session": ({1: (GRAYSCALE_PRINT_META, [EXPLICIT_LITTLE])}, run_film_session),
    "deflate-alone": ({1: (WORKLIST_FIND, [DEFLATE])}, lambda a: None),
    "deflate-beside": ({1: (WORKLIST_FIND, [DEFLATE]), 3: (WORKLIST_FIND, [EXPLICIT_LITTLE])},
                       lambda a: run_find_on(a, 3)),
    "jpeg-only": ({1: (WORKLIST_FIND, [JPEG_BASELINE])}, lambda a: run_find_on(a, 1)),
    "two-items": ({1: (WORKLIST_FIND, [EXPLICIT_LITTLE])}, run_two_items),
    "group-lengths": ({1: (WORKLIST_FIND, [EXPLICIT_LITTLE])}, run_group_lengths),
    "cancel-other": ({1: (WORKLIST_FIND, [IMPLICIT])}, run_cancel_other),
    "command-two-pdvs": ({1: (WORKLIST_FIND, [IMPLICIT])}, run_command_two_pdvs),
    "padded-transfer-syntax": ({1: (VERIFICATION, [IMPLICIT + "\0"])}, lambda a: run_echo_on(a, 1)),
    "blank-padded-transfer-syntax": ({1: (VERIFICATION, [IMPLICIT + " "])}, lambda a: run_echo_on(a, 1)),
    # A worklist context proposing explicit VR first: the worklist's own preference shows it was read.
    "padded-abstract-syntax": ({1: (WORKLIST_FIND + "\0", [EXPLICIT_LITTLE, IMPLICIT])}, run_padded_find),
    "padded-application-context": ({1: (VERIFICATION, [IMPLICIT])}, lambda a: run_echo_on(a, 1),
                                   APPLICATION_CONTEXT + "\0"),
    "twice-padded-transfer-syntax": ({1: (VERIFICATION, [IMPLICIT + "\0\0"])}, lambda a: run_echo_on(a, 1)),
    "transfer-syntax-and-digit": ({1: (VERIFICATION, [IMPLICIT + "\0" + "1"])}, lambda a: run_echo_on(a, 1)),
    "private-sequence": ({1: (WORKLIST_FIND, [IMPLICIT])}, run_private_sequence),
}
for _name in UNREADABLE:
    CASES[_name] = ({1: (WORKLIST_FIND, [IMPLICIT])}, lambda a, name=_name: run_unreadable(a, name))


def main():
    port, called, case, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    contexts, run, *application_context = CASES[case]
    association = Association(port, called, contexts, *application_context)
    if not association.results:
        return
    association.folder = folder
    for name in glob.glob(os.path.join(folder, "answer*.bin")):
        os.remove(name)
    run(association)
    association.release()


if __name__ == "__main__":
    main()
