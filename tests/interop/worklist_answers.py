"""Peer side of the worklist comparison with dcmtk's wlmscpfs, read with pydicom.

  rows <item.wl>...            one line per item: COLUMN=value fields, tab-separated, for the
                               WORKLIST row that holds the same item
  ids <folder>                 the Patient IDs of the responses (rsp*.dcm) in the folder, sorted
  vr-errors <folder>...        each error of dciodvfy about a value invalid for its VR in the
                               responses (rsp*.dcm) of the folders, with the file's name
  keys <folder> <path>...      for each response, "path=value" of each path ("absent" when it has
                               none; a sequence as "<sequence of N>")
  same <folder> <folder>       whether the responses of the two folders hold the same data sets,
                               byte for byte: "same N", or what differs
  compare <theirs> <ours>      every response of wlmscpfs (folder theirs) against ours: the same
                               number, and for each of theirs one of ours with the same value for
                               every return key they fill; prints what differs, then a last line
                               "agree on N" or "differ"
"""
import glob
import os
import struct
import subprocess
import sys

import pydicom

# Where each value of an item goes in a WORKLIST row (top level, and the Scheduled Procedure Step).
COLUMNS = {
    "0008,0005": "CHARACTER_SET", "0008,0050": "ACCESSION_NUMBER", "0010,0010": "PATIENT_NAME",
    "0010,0020": "PATIENT_ID", "0010,0030": "PATIENT_BIRTHDATE", "0010,0040": "PATIENT_SEX",
    "0010,2000": "MEDICAL_ALERTS", "0010,2110": "ALLERGIES", "0020,000D": "STUDY_INSTANCE_UID",
    "0032,1032": "REQUESTING_PHYSICIAN_NAME", "0032,1060": "REQUESTED_PROCEDURE_DESCRIPTION",
    "0040,1001": "REQUESTED_PROCEDURE_ID", "0040,1003": "REQUESTED_PROCEDURE_PRIORITY",
    "0040,0100/0008,0060": "MODALITY", "0040,0100/0032,1070": "REQUESTED_CONTRAST_AGENT",
    "0040,0100/0040,0001": "SCHEDULED_STATION_AE_TITLE", "0040,0100/0040,0002": "START_DATE",
    "0040,0100/0040,0003": "START_TIME", "0040,0100/0040,0006": "SCHEDULED_PERFORMING_PHYSICIAN_NAME",
    "0040,0100/0040,0007": "SCHEDULED_PROCEDURE_STEP_DESCRIPTION",
    "0040,0100/0040,0009": "SCHEDULED_PROCEDURE_STEP_ID", "0040,0100/0040,0010": "SCHEDULED_STATION_NAME",
    "0040,0100/0040,0011": "SCHEDULED_PROCEDURE_STEP_LOCATION",
    "0040,0100/0040,0012": "PRE_MEDICATION", "0040,0100/0040,0400": "SCHEDULED_PROCEDURE_STEP_COMMENTS",
}


def text(element):
    value = element.value
    if isinstance(value, pydicom.multival.MultiValue):
        return "\\".join(str(v) for v in value)
    return "" if value is None else str(value)


def flatten(dataset, prefix=""):
    """Path of each value ("gggg,eeee", and "gggg,eeee/gggg,eeee" inside a sequence's first item) to its text."""
    values = {}
    for element in dataset:
        if element.tag.group in (0x0000, 0x0002):
            continue
        path = prefix + "%04X,%04X" % (element.tag.group, element.tag.element)
        if element.VR == "SQ":
            values[path] = "<sequence of %d>" % len(element.value)
            if len(element.value) > 0:
                values.update(flatten(element.value[0], path + "/"))
        else:
            values[path] = text(element)
    return values


def responses(folder):
    return [flatten(pydicom.dcmread(f, force=True)) for f in sorted(glob.glob(os.path.join(folder, "rsp*.dcm")))]


# Values that a row does not hold: Pre-Medication is answered empty, and coded and reference
# sequences, which a row has none of, are answered without items.
def compared(path, value):
    if value == "" or path.endswith("0040,0012"):
        return False
    if path.count("/") > 1 or (path.count("/") == 1 and not path.startswith("0040,0100/")):
        return False
    return not value.startswith("<sequence")


def data_set_bytes(name):
    """The bytes after the file meta information, as the answer carried them."""
    with open(name, "rb") as f:
        raw = f.read()
    meta_length = struct.unpack("<I", raw[140:144])[0]  # (0002,0000) UL, after preamble and "DICM"
    return raw[144 + meta_length:]


def main():
    mode = sys.argv[1]
    if mode == "rows":
        for name in sys.argv[2:]:
            values = flatten(pydicom.dcmread(name, force=True))
            fields = [COLUMNS[path] + "=" + value for path, value in values.items() if path in COLUMNS]
            print("\t".join(fields))
    elif mode == "vr-errors":
        for folder in sys.argv[2:]:
            for name in sorted(glob.glob(os.path.join(folder, "rsp*.dcm"))):
                checked = subprocess.run(["dciodvfy", name], capture_output=True, text=True, errors="replace")
                for line in (checked.stdout + checked.stderr).splitlines():
                    # Its warnings are left out: it calls every name of one component (SMITH) the
                    # retired form, dcmtk's own samples included.
                    if line.startswith("Error") and "for this VR" in line:
                        print(name + ": " + line)
    elif mode == "ids":
        for value in sorted(r.get("0010,0020", "") for r in responses(sys.argv[2])):
            print(value)
    elif mode == "keys":
        for values in responses(sys.argv[2]):
            print(" ".join("%s=%s" % (path, values.get(path, "absent")) for path in sys.argv[3:]))
    elif mode == "same":
        names = [sorted(glob.glob(os.path.join(folder, "rsp*.dcm"))) for folder in sys.argv[2:4]]
        if len(names[0]) != len(names[1]):
            print("%d responses and %d" % (len(names[0]), len(names[1])))
        else:
            differing = [os.path.basename(a) for a, b in zip(*names) if data_set_bytes(a) != data_set_bytes(b)]
            print("same %d" % len(names[0]) if not differing else "differ: " + " ".join(differing))
    elif mode == "compare":
        theirs, ours = responses(sys.argv[2]), responses(sys.argv[3])
        agree = len(theirs) == len(ours)
        if not agree:
            print("wlmscpfs answered %d items, we answered %d" % (len(theirs), len(ours)))
        for their in theirs:
            wanted = {p: v for p, v in their.items() if compared(p, v)}
            match = next((o for o in ours if all(o.get(p) == v for p, v in wanted.items())), None)
            if match is None:
                closest = max(ours, key=lambda o: sum(o.get(p) == v for p, v in wanted.items()), default={})
                missing = {p: (v, closest.get(p)) for p, v in wanted.items() if closest.get(p) != v}
                print("no answer of ours for %s: (theirs, ours) %s" % (their.get("0010,0010"), missing))
                agree = False
            else:
                ours.remove(match)
        print("agree on %d" % len(theirs) if agree else "differ")


if __name__ == "__main__":
    main()
