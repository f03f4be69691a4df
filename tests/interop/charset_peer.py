"""Peer side of the character-set tests: Python's codecs and pydicom, line by line.

Input lines (tab-separated, texts and bytes in hex):
  encode <codec> <utf8 text> <bytes made by the server>
  decode <codec> <bytes>
  pn <specific character set> <bytes>     (a Patient's Name)
  lo <specific character set> <bytes>     (a Study Description, LO)
Output: one line per input line with the peer's answer in hex (for encode: the peer's bytes, then
its decoding of the server's bytes).
"""
import sys

from pydicom.charset import decode_element
from pydicom.dataelem import DataElement


def main(source, target):
    with open(source) as lines, open(target, "w") as out:
        for line in lines:
            kind, first, *rest = line.rstrip("\n").split("\t")
            if kind == "encode":
                text = bytes.fromhex(rest[0]).decode("utf-8")
                ours = bytes.fromhex(rest[1])
                theirs = text.encode(first, "replace")
                back = ours.decode(first, "replace").encode("utf-8")
                out.write(theirs.hex() + "\t" + back.hex() + "\n")
            elif kind == "decode":
                out.write(bytes.fromhex(rest[0]).decode(first, "replace").encode("utf-8").hex() + "\n")
            elif kind in ("pn", "lo"):
                tag, vr = (0x00100010, "PN") if kind == "pn" else (0x00081030, "LO")
                element = DataElement(tag, vr, bytes.fromhex(rest[0]))
                decode_element(element, first.split("\\"))
                out.write(str(element.value).encode("utf-8").hex() + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
