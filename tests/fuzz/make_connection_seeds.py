#!/usr/bin/python3
"""Writes the seed corpora of the whole-connection fuzzers: association (every byte a modality sends
on one DICOM association) and hl7_connection (a settings byte, then every byte a sender sends on one
HL7 connection).

    /usr/bin/python3 tests/fuzz/make_connection_seeds.py tests/fuzz/corpus

The rows the fuzzers' worklist holds are those of tests/fuzz/WholeConnection.h (P00001..P00005).
"""

import os
import struct
import sys

from pydicom.dataset import Dataset

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "interop"))
from pydicom_dataset import encoded  # noqa: E402

VERIFICATION = "1.2.840.10008.1.1"
WORKLIST_FIND = "1.2.840.10008.5.1.4.31"
FILM_SESSION = "1.2.840.10008.5.1.1.1"
FILM_BOX = "1.2.840.10008.5.1.1.2"
GRAYSCALE_PRINT = "1.2.840.10008.5.1.1.9"
IMPLICIT, EXPLICIT_LE, EXPLICIT_BE = "1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"
SYNTAX_CODES = {IMPLICIT: "0", EXPLICIT_LE: "1", EXPLICIT_BE: "2"}

# Context id: (abstract syntax, the one transfer syntax proposed)
CONTEXTS = {
    1: (VERIFICATION, IMPLICIT),
    3: (WORKLIST_FIND, IMPLICIT),
    5: (WORKLIST_FIND, EXPLICIT_LE),
    7: (WORKLIST_FIND, EXPLICIT_BE),
    9: (FILM_SESSION, IMPLICIT),
    11: (FILM_BOX, EXPLICIT_LE),
    13: (GRAYSCALE_PRINT, IMPLICIT),
}


def item(kind, content):
    return struct.pack(">BBH", kind, 0, len(content)) + content


def associate_request(calling=b"FUZZPEER", max_pdu=16384):
    body = struct.pack(">HH", 1, 0) + b"RERAZ".ljust(16) + calling.ljust(16)[:16] + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    for context_id, (abstract, syntax) in CONTEXTS.items():
        body += item(0x20, bytes([context_id, 0, 0, 0]) + item(0x30, abstract.encode()) + item(0x40, syntax.encode()))
    body += item(0x50, item(0x51, struct.pack(">I", max_pdu)) + item(0x52, b"1.2.3.4") + item(0x55, b"FUZZ"))
    return struct.pack(">BBI", 0x01, 0, len(body)) + body


def encode(ds, syntax):
    return encoded(ds, SYNTAX_CODES[syntax])


def command(field, message_id, sop_class, data_set, **more):
    ds = Dataset()
    ds.CommandGroupLength = 0
    if field in (0x0120,):
        ds.RequestedSOPClassUID = sop_class
    else:
        ds.AffectedSOPClassUID = sop_class
    ds.CommandField = field
    ds.MessageID = message_id
    if field == 0x0020:
        ds.Priority = 0
    ds.CommandDataSetType = 0x0001 if data_set else 0x0101
    for name, value in more.items():
        setattr(ds, name, value)
    body = encode(ds, IMPLICIT)
    ds.CommandGroupLength = len(body) - 12
    return encode(ds, IMPLICIT)


def pdv(context_id, control, fragment):
    return struct.pack(">IBB", len(fragment) + 2, context_id, control) + fragment


def pdata(*pdvs):
    body = b"".join(pdvs)
    return struct.pack(">BBI", 0x04, 0, len(body)) + body


def request(context_id, field, message_id, data=None, **more):
    sop_class = CONTEXTS[context_id][0]
    out = pdata(pdv(context_id, 0x03, command(field, message_id, sop_class, data is not None, **more)))
    if data is not None:
        out += pdata(pdv(context_id, 0x02, data))
    return out


RELEASE = bytes([0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0])
ABORT = bytes([0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0])


def step(**keys):
    sps = Dataset()
    sps.Modality = ""
    sps.ScheduledStationAETitle = ""
    sps.ScheduledProcedureStepStartDate = ""
    sps.ScheduledProcedureStepStartTime = ""
    sps.ScheduledPerformingPhysicianName = ""
    sps.ScheduledProcedureStepDescription = ""
    sps.ScheduledProcedureStepID = ""
    for name, value in keys.items():
        setattr(sps, name, value)
    return sps


def identifier(charset=None, name="", sps=None, **keys):
    ds = Dataset()
    if charset is not None:
        ds.SpecificCharacterSet = charset
    ds.AccessionNumber = ""
    ds.PatientName = name
    ds.PatientID = ""
    ds.PatientBirthDate = ""
    ds.PatientSex = ""
    ds.StudyInstanceUID = ""
    ds.RequestedProcedureID = ""
    ds.ScheduledProcedureStepSequence = [sps if sps is not None else step()]
    for key, value in keys.items():
        setattr(ds, key, value)
    return ds


def find(context_id, message_id, ds):
    return request(context_id, 0x0020, message_id, encode(ds, CONTEXTS[context_id][1]))


def implicit_element(group, element, value):
    return struct.pack("<HHI", group, element, len(value)) + value


# The identifier whose step item holds Modality with an undefined length and one item of three empty
# elements: the answer for a CT row once carried heap bytes behind "CT".
def modality_with_items():
    inner = implicit_element(0x0008, 0x0050, b"") + implicit_element(0x0010, 0x0010, b"") + \
        implicit_element(0x0010, 0x0020, b"")
    modality = struct.pack("<HHI", 0x0008, 0x0060, 0xFFFFFFFF) + \
        struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + inner + struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + \
        struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    sps_item = struct.pack("<HHI", 0xFFFE, 0xE000, len(modality)) + modality
    return implicit_element(0x0010, 0x0010, b"") + \
        struct.pack("<HHI", 0x0040, 0x0100, len(sps_item)) + sps_item


def film_session():
    ds = Dataset()
    ds.NumberOfCopies = "1"
    ds.PrintPriority = "MED"
    ds.MediumType = "BLUE FILM"
    return ds


def film_box():
    ds = Dataset()
    ds.ImageDisplayFormat = "STANDARD\\2,2"
    ds.FilmOrientation = "PORTRAIT"
    ds.FilmSizeID = "14INX17IN"
    ref = Dataset()
    ref.ReferencedSOPClassUID = FILM_SESSION
    ref.ReferencedSOPInstanceUID = "1.2.300.1.1"
    ds.ReferencedFilmSessionSequence = [ref]
    return ds


def association_seeds():
    japanese = identifier("\\ISO 2022 IR 87", "\u5c71\u7530*")
    seeds = {
        "echo": [request(1, 0x0030, 1), RELEASE],
        "echo-twice-abort": [request(1, 0x0030, 1), request(1, 0x0030, 2), ABORT],
        "find-all-implicit": [find(3, 1, identifier()), RELEASE],
        "find-all-explicit-big-endian": [find(7, 1, identifier()), RELEASE],
        "find-latin1-name": [find(5, 1, identifier("ISO_IR 100", "M\u00fcller*")), RELEASE],
        "find-utf8-name": [find(5, 1, identifier("ISO_IR 192", "\u5c71\u7530*")), RELEASE],
        "find-cyrillic": [find(3, 1, identifier("ISO_IR 144", "\u0418*")), RELEASE],
        "find-unknown-charset": [find(3, 1, identifier("ISO_IR 999", "DOE*")), RELEASE],
        "find-date-time-range": [find(5, 1, identifier(sps=step(
            ScheduledProcedureStepStartDate="20261215-20261216",
            ScheduledProcedureStepStartTime="090000-150000"))), RELEASE],
        "find-open-date-range": [find(3, 1, identifier(sps=step(ScheduledProcedureStepStartDate="-20261215"))),
                                 find(3, 2, identifier(sps=step(ScheduledProcedureStepStartDate="20270101-"))),
                                 RELEASE],
        "find-birth-date-range": [find(3, 1, identifier(PatientBirthDate="19600101-19800101")), RELEASE],
        "find-station-modality": [find(5, 1, identifier(sps=step(Modality="CT", ScheduledStationAETitle="CT01"))),
                                  RELEASE],
        "find-wildcards": [find(3, 1, identifier(PatientID="P0000?", AccessionNumber="A*")), RELEASE],
        "find-then-cancel": [find(3, 1, identifier()), request(3, 0x0FFF, 2, MessageIDBeingRespondedTo=1)],
        "find-modality-with-items": [request(3, 0x0020, 1, modality_with_items()), RELEASE],
        "n-create-film-session": [request(9, 0x0140, 1, encode(film_session(), IMPLICIT)), RELEASE],
        "n-create-film-box": [request(9, 0x0140, 1, encode(film_session(), IMPLICIT)),
                              request(11, 0x0140, 2, encode(film_box(), EXPLICIT_LE)), RELEASE],
        "n-set-film-session": [request(9, 0x0120, 1, encode(film_session(), IMPLICIT),
                                       RequestedSOPInstanceUID="1.2.300.1.1"), RELEASE],
        "store-unsupported": [request(1, 0x0001, 1, b""), RELEASE],
    }
    # One request in several PDVs and PDUs, as peers with a small maximum PDU length send it.
    data = encode(identifier("ISO_IR 100", "DOE*"), IMPLICIT)
    fragments = [data[i:i + 40] for i in range(0, len(data), 40)]
    pdus = [pdata(pdv(3, 0x03, command(0x0020, 1, WORKLIST_FIND, True)))]
    pdus += [pdata(pdv(3, 0x02 if i == len(fragments) - 1 else 0x00, f)) for i, f in enumerate(fragments)]
    seeds["find-fragmented"] = pdus + [RELEASE]
    seeds["find-japanese"] = [find(3, 1, japanese), RELEASE]
    out = {}
    for name, parts in seeds.items():
        out[name] = associate_request() + b"".join(parts)
    out["associate-only"] = associate_request(b"A\nB")
    return out


def frame(text):
    return b"\x0b" + text + b"\x1c\x0d"


def order(control="NW", number=1, charset=b"", ack=b"AL", name=b"DOE^JOHN", kind=b"ORM^O01", extra=b""):
    return (b"MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215093000||" + kind + b"|CTL%05d|P|2.3.1||||" % number +
            ack + b"||" + charset + b"\r"
            b"PID|1||P9%04d^^^HOSP||" % number + name + b"||19700101|M\r"
            b"PV1|1|||||||REF^PHYS\r"
            b"ORC|" + control.encode() + b"|ACC9%04d|||SC||||||||||20261215093000\r" % number +
            b"OBR|1|||SPS9%04d^CT HEAD||||||||||||REQ^DOC||CT||Head study|CT01||||CT01|Room 3\r" % number + extra)


def hl7_seeds():
    # The settings byte: bit 0 always acknowledge, bit 1 create when an update finds nothing, the
    # rest the default character set (its index in g_CharacterSets: 0 ISO_IR 100, 15 ISO_IR 87).
    seeds = {
        "new-order": (0, [frame(order())]),
        "order-update-cancel": (0, [frame(order("NW", 2)), frame(order("SC", 2, extra=b"OBX|1|TX|||changed\r")),
                                    frame(order("XO", 2)), frame(order("CA", 2))]),
        "update-creates": (2, [frame(order("RE", 3))]),
        "refused-control-code": (1, [frame(order("OC", 4))]),
        "refused-no-order": (1, [frame(order(kind=b"ORU^R01"))]),
        "refused-two-headers": (1, [frame(order(number=5) + order(number=6))]),
        "refused-nul": (1, [frame(order(number=7).replace(b"DOE", b"D\x00E"))]),
        "ack-error-only": (0, [frame(order("OC", 8, ack=b"ER")), frame(order("NW", 9, ack=b"ER"))]),
        "ack-success-only": (0, [frame(order("NW", 10, ack=b"SU"))]),
        "several-orders": (0, [frame(order(number=11) + b"ORC|NW|ACC80001\rOBR|1|||SPS80001^CT CHEST\r"
                                     b"OBR|2|||SPS80002^CT ABDOMEN\r")]),
        "escapes": (0, [frame(order(number=12, name=b"O\\S\\BRIEN^\\F\\X\\E\\\\X41\\"))]),
        "msh18-latin1": (0, [frame(order(number=13, charset=b"8859/1", name=b"M\xfcller^Hans"))]),
        "msh18-cyrillic": (0, [frame(order(number=14, charset=b"8859/5", name=b"\xb8\xd2\xd0\xdd\xde\xd2"))]),
        "msh18-iso-ir87": (0, [frame(order(number=15, charset=b"ISO IR87", name=b"\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B"))]),
        "msh18-repetitions": (0, [frame(order(number=16, charset=b"ISO IR6~ISO IR87",
                                              name=b"\x1b$B;3ED\x1b(B")),
                                  frame(order(number=17, charset=b"~ISO IR159"))]),
        "msh18-unicode": (0, [frame(order(number=18, charset=b"UNICODE UTF-8", name="\u5c71\u7530^\u592a\u90ce".encode())),
                              frame(order(number=19, charset=b"UNICODE", name="\ud64d^\uae38\ub3d9".encode()))]),
        "msh18-gb18030": (0, [frame(order(number=20, charset=b"GB 18030", name="\u5f20^\u4e09".encode("gb18030")))]),
        "msh18-unknown": (1, [frame(order(number=21, charset=b"X\x07\x1b[31mFOO"))]),
        "default-charset-kanji": (4 * 15 + 1, [frame(order(number=22, name=b"\x1b$B;3ED\x1b(B"))]),
        "between-frames": (0, [b"junk\r\n", frame(order(number=23)), b"\r\n\x1c", frame(order(number=24))]),
        "restarted-frame": (0, [b"\x0bMSH|^~\\&|HIS\r" + frame(order(number=25))]),
        "no-end-block": (0, [b"\x0b" + order(number=26)]),
        "end-byte-alone": (1, [b"\x0b" + order(number=27) + b"\x1c"]),
        "header-after-blank-lines": (1, [frame(b"\r\n\r\n" + order(number=28))]),
        "header-alone": (1, [frame(b"MSH\r")]),
        "header-alone-fs": (1, [b"MSH\r\x1c"]),
        "header-alone-framed": (1, [b"\x0bMSH\r\x1c"]),
        "own-separators": (1, [frame(order(number=29).replace(b"|", b"#"))]),
    }
    return {name: bytes([settings]) + b"".join(parts) for name, (settings, parts) in seeds.items()}


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    corpus = sys.argv[1]
    write(os.path.join(corpus, "association"), association_seeds())
    write(os.path.join(corpus, "hl7_connection"), hl7_seeds())


if __name__ == "__main__":
    main()
