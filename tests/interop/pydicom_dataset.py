#!/usr/bin/python3
"""pydicom's side of the data-set interop tests (run with Debian's /usr/bin/python3).

    pydicom_dataset.py write <code> <file>   writes the sample worklist identifier
    pydicom_dataset.py read <code> <file>    prints the outline of a data set

<code> is the transfer-syntax code: 0 implicit VR little endian, 1 explicit VR little endian,
2 explicit VR big endian. The outline has one line per element ("gggg,eeee VR value", numbers as
numbers, texts without padding) and "item" lines, indented by nesting.
"""

import sys

from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
from pydicom.filewriter import write_dataset
from pydicom.multival import MultiValue

SYNTAXES = {"0": (True, True), "1": (False, True), "2": (False, False)}  # implicit, little endian


def sample():
    code = Dataset()
    code.CodeValue = "P1"
    code.CodingSchemeDesignator = "LOCAL"
    step = Dataset()
    step.Modality = "MR"
    step.ScheduledStationAETitle = "STATION1"
    step.ScheduledProcedureStepStartDate = "20261215"
    step.ScheduledProtocolCodeSequence = [code]
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "DOE^JOHN"
    ds.PatientID = "12345"
    ds.Rows = 512
    ds.ScheduledProcedureStepSequence = [step]
    return ds


def encoded(ds, code):
    """The data set's bytes in the transfer syntax of the code."""
    implicit, little = SYNTAXES[code]
    fp = DicomBytesIO()
    fp.is_implicit_VR = implicit
    fp.is_little_endian = little
    write_dataset(fp, ds)
    return fp.getvalue()


def outline(ds, indent=""):
    lines = []
    for elem in ds:
        tag = "%04X,%04X" % (elem.tag.group, elem.tag.element)
        if elem.VR == "SQ":
            lines.append("%s%s SQ" % (indent, tag))
            for item in elem.value:
                lines.append(indent + "  item")
                lines += outline(item, indent + "    ")
            continue
        value = elem.value
        if isinstance(value, (list, MultiValue)):
            value = "\\".join(str(v) for v in value)
        lines.append("%s%s %s %s" % (indent, tag, elem.VR, value))
    return lines


def main():
    command, code, path = sys.argv[1:4]
    implicit, little = SYNTAXES[code]
    if command == "write":
        with open(path, "wb") as out:
            out.write(encoded(sample(), code))  # pydicom writes sequences and items with undefined length
    else:
        with open(path, "rb") as source:
            fp = DicomBytesIO(source.read())
        ds = read_dataset(fp, implicit, little)
        print("\n".join(outline(ds)))


if __name__ == "__main__":
    main()
