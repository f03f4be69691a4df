#!/usr/bin/python3
"""The python3-hl7 side of the HL7 peer tests.

  hl7_peer.py samples FOLDER            write ORM^O01 samples (NAME.hl7) and the records they must
                                        give (NAME.expected: "COLUMN<TAB>value" lines)
  hl7_peer.py check-ack ORDER ACK       the acknowledgement answers the order
  hl7_peer.py check-order ORDER PLACES  every "SEGMENT<TAB>field<TAB>component<TAB>value" line of
                                        PLACES holds in ORDER (component 0: the whole field; the
                                        value is the hex of its UTF-8 bytes)

Exits 0 when every check holds, else prints what failed and exits 1.
"""
import os
import sys

import hl7

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append("%s: got %r, expected %r" % (what, got, expected))


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def parse(text):
    # python-hl7 ends segments only at CR; our messages end them with CR LF.
    return hl7.parse(text.replace("\r\n", "\r"))


def skeleton(order_control, control_id):
    message = hl7.parse(
        "MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20240115093000||ORM^O01|%s|P|2.3.1||||AL\r"
        "PID|1\rPV1|1\rORC|%s\rOBR|1\rAL1|1\rOBX|1" % (control_id, order_control))
    # ZDS has no field of its own to parse from; it starts as the bare identifier.
    message.insert(5, message.create_segment([message.create_field(["ZDS"])]))
    return message


def write_sample(folder, name, message, expected):
    with open(os.path.join(folder, name + ".hl7"), "w", encoding="utf-8", newline="") as f:
        f.write(str(message))
    with open(os.path.join(folder, name + ".expected"), "w", encoding="utf-8", newline="") as f:
        for key, value in expected.items():
            f.write("%s\t%s\n" % (key, value))


def samples(folder):
    # A new order with every mapped place filled, read with the start-up mapping.
    m = skeleton("NW", "CTRL-0001")
    for value, segment, field, component in [
        ("12345", "PID", 3, 1), ("HOSP", "PID", 3, 4),
        ("MÜLLER", "PID", 5, 1), ("HANS", "PID", 5, 2),
        ("19700101", "PID", 7, 1), ("M", "PID", 8, 1),
        ("1 Main Street", "PID", 11, 1), ("Springfield", "PID", 11, 3),
        ("555-0100", "PID", 13, 1),
        ("REF", "PV1", 8, 1), ("PHYS", "PV1", 8, 2),
        ("ACC42", "ORC", 2, 1), ("SC", "ORC", 5, 1), ("20240115093000", "ORC", 15, 1),
        ("SPS7", "OBR", 4, 1), ("CT HEAD", "OBR", 4, 2),
        ("Iodine", "OBR", 13, 1), ("REQ", "OBR", 16, 1), ("DOC", "OBR", 16, 2),
        ("CT", "OBR", 18, 1), ("Head study", "OBR", 20, 1), ("CT01AE", "OBR", 21, 1),
        ("CT01", "OBR", 24, 1), ("Room 3", "OBR", 25, 1), (" stat", "OBR", 27, 1),
        ("Fasting", "OBR", 31, 1), ("READER", "OBR", 32, 1), ("DR", "OBR", 32, 2),
        ("TECH", "OBR", 34, 1),
        ("1.2.840.1", "ZDS", 1, 1), ("100", "ZDS", 1, 2), ("Application", "ZDS", 1, 3),
        ("DICOM", "ZDS", 1, 4),
        ("PENICILLIN", "AL1", 3, 1), ("Premedication", "OBX", 5, 1),
    ]:
        m.assign_field(value, segment, 1, field, 1, component)
    write_sample(folder, "new-order", m, {
        "ORDER_CONTROL": "NW",
        "PATIENT_ID": "12345",
        "PATIENT_NAME": "MÜLLER^HANS",
        "PATIENT_BIRTHDATE": "19700101",
        "PATIENT_SEX": "M",
        "PATIENT_TELEPHONE_NUMBER": "555-0100",
        "PATIENT_ADDRESS": "1 Main Street",
        "ACCESSION_NUMBER": "ACC42",
        "MEDICAL_ALERTS": "PENICILLIN",
        "ALLERGIES": "PENICILLIN",
        # ZDS-1 is a reference pointer: the UID is its first component.
        "STUDY_INSTANCE_UID": "1.2.840.1",
        "STUDY_DESCRIPTION": "Head study",
        "NAME_OF_PHYSICIAN_READING_STUDY": "READER",
        "REQUESTING_PHYSICIAN_NAME": "REQ",
        "REFERRING_PHYSICIAN_NAME": "REF",
        "REQUESTED_PROCEDURE_DESCRIPTION": "CT HEAD",
        "MODALITY": "CT",
        "REQUESTED_CONTRAST_AGENT": "Iodine",
        "SCHEDULED_STATION_AE_TITLE": "CT01AE",
        "START_DATE": "20240115",
        "START_TIME": "093000",
        "SCHEDULED_PERFORMING_PHYSICIAN_NAME": "TECH",
        "SCHEDULED_PROCEDURE_STEP_DESCRIPTION": "CT HEAD",
        "SCHEDULED_PROCEDURE_STEP_COMMENTS": "Fasting",
        "SCHEDULED_PROCEDURE_STEP_ID": "SPS7",
        "SCHEDULED_STATION_NAME": "CT01",
        "SCHEDULED_PROCEDURE_STEP_LOCATION": "Room 3",
        "PRE_MEDICATION": "Premedication",
        "SCHEDULED_PROCEDURE_STATUS": "SC",
        "REQUESTED_PROCEDURE_ID": "SPS7",
        "REQUESTED_PROCEDURE_PRIORITY": "STAT",
        "CHARACTER_SET": "",
    })

    # A cancellation that names little more than the order.
    m = skeleton("ca", "CTRL-0002")
    m.assign_field("12345", "PID", 1, 3, 1, 1)
    m.assign_field("DOE", "PID", 1, 5, 1, 1)
    m.assign_field("20240116", "ORC", 1, 15, 1, 1)
    m.assign_field("SPS8", "OBR", 1, 4, 1, 1)
    write_sample(folder, "cancel", m, {
        "ORDER_CONTROL": "CA",
        "PATIENT_ID": "12345",
        "PATIENT_NAME": "DOE",
        "START_DATE": "20240116",
        "START_TIME": "",
        "SCHEDULED_PROCEDURE_STEP_ID": "SPS8",
        "REQUESTED_PROCEDURE_PRIORITY": "",
        "MODALITY": "",
    })


def check_ack(order_path, ack_path):
    order = parse(read(order_path))
    # Read as written: its segments end with CR, as HL7 ends them.
    ack = hl7.parse(read(ack_path))
    check("acknowledgement segments", [str(s[0]) for s in ack], ["MSH", "MSA"])
    check("MSA-1", ack.extract_field("MSA", 1, 1), "AA")
    check("MSA-2", ack.extract_field("MSA", 1, 2), order.extract_field("MSH", 1, 10))
    check("MSH-9.1", ack.extract_field("MSH", 1, 9, 1, 1), "ACK")
    check("MSH-9.2", ack.extract_field("MSH", 1, 9, 1, 2), "O01")
    for ours, theirs in [(3, 5), (4, 6), (5, 3), (6, 4), (7, 7), (10, 10), (11, 11), (12, 12)]:
        check("MSH-%d" % ours, ack.extract_field("MSH", 1, ours), order.extract_field("MSH", 1, theirs))


def check_order(order_path, places_path):
    text = read(order_path)
    check("segment ends", text.count("\r\n"), 9)
    check("last segment end", text.endswith("\r\n"), True)
    order = parse(text)
    check("segments", [str(s[0]) for s in order],
          ["MSH", "PID", "PV1", "ORC", "OBR", "ZDS", "SCH", "AL1", "OBX"])
    check("MSH-9", str(order.segment("MSH")(9)), "ORM^O01")
    check("MSH-12", order.extract_field("MSH", 1, 12), "2.3.1")
    check("ORC-1", order.extract_field("ORC", 1, 1), "NW")
    stamp = order.extract_field("MSH", 1, 7)
    check("MSH-7 is twelve digits", (len(stamp), stamp.isdigit()), (12, True))
    for line in read(places_path).splitlines():
        segment, field, component, value = line.split("\t")
        field, component = int(field), int(component)
        value = bytes.fromhex(value).decode("utf-8")
        where = "%s-%d.%d" % (segment, field, component)
        if component == 0:
            check(where, order.unescape(str(order.segment(segment)(field))), value)
            continue
        # A value holding "^" spans the components from its own on.
        for offset, part in enumerate(value.split("^")):
            check("%s part %d" % (where, offset + 1),
                  order.extract_field(segment, 1, field, 1, component + offset), part)


def main(argv):
    commands = {"samples": (samples, 1), "check-ack": (check_ack, 2), "check-order": (check_order, 2)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) != 2 + commands[argv[1]][1]:
        print(__doc__)
        return 2
    commands[argv[1]][0](*argv[2:])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
