#!/usr/bin/python3
"""Writes the seed corpus of the dataset_decode fuzzer from data sets that pydicom encodes.

    /usr/bin/python3 tests/fuzz/make_seed_corpus.py tests/fuzz/corpus/dataset_decode

Each seed is the transfer-syntax code (one byte) followed by the data set.
"""

import os
import sys

from pydicom.dataset import Dataset

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "interop"))
from pydicom_dataset import SYNTAXES, encoded, sample  # noqa: E402


def undefined_lengths(ds):
    for elem in ds:
        if elem.VR == "SQ":
            elem.is_undefined_length = True
            for item in elem.value:
                item.is_undefined_length_sequence_item = True
                undefined_lengths(item)
    return ds


def find_request():
    command = Dataset()
    command.AffectedSOPClassUID = "1.2.840.10008.5.1.4.31"
    command.CommandField = 0x0020
    command.MessageID = 7
    command.Priority = 0
    command.CommandDataSetType = 0x0001
    command.CommandGroupLength = 0
    return command


def encode(ds, code):
    return bytes([int(code)]) + encoded(ds, code)


# Shapes pydicom does not write: a private sequence of VR UN (its items in implicit VR) and
# encapsulated fragments inside an item, both in explicit VR little endian.
RAW_SEEDS = {
    "private-un-sequence-1": "01"
    "4000000153510000ffffffff" "feff00e0ffffffff"
    "090010105554000004000000" "613a6220"
    "09001010554e0000ffffffff" "feff00e0ffffffff" "100020000200000049 44"
    "feff0de000000000" "feffdde000000000" "feff0de000000000" "feffdde000000000",
    "fragments-in-item-1": "01"
    "4000000153510000ffffffff" "feff00e028000000"
    "e07f10004f420000ffffffff" "feff00e000000000" "feff00e00400000001020304"
    "feffdde000000000" "feffdde000000000",
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {"find-request-implicit": encode(find_request(), "0")}
    for code in SYNTAXES:
        seeds["identifier-%s" % code] = encode(sample(), code)
        seeds["identifier-undefined-%s" % code] = encode(undefined_lengths(sample()), code)
    for name, text in RAW_SEEDS.items():
        seeds[name] = bytes.fromhex(text)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
