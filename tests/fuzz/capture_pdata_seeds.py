#!/usr/bin/python3
"""Captures what dcmtk's echoscu and findscu send after their A-ASSOCIATE-RQ (the P-DATA-TF PDUs of
their requests and the A-RELEASE-RQ) and writes it as seeds of the pdata_stream fuzzer.

    /usr/bin/python3 tests/fuzz/capture_pdata_seeds.py HOST PORT AETITLE tests/fuzz/corpus/pdata_stream

HOST PORT is a running DICOM worklist server (`make run`, or the service on a port of its own) that
answers with the AE title AETITLE. The script stands between the tools and the server, relays every
byte both ways and keeps the tools' side.
"""

import os
import socket
import struct
import subprocess
import sys
import threading

RUNS = {
    "echoscu-capture": ["echoscu", "--repeat", "2"],
    "findscu-implicit-capture": ["findscu", "-W", "-xi", "-k", "(0010,0010)=DOE*", "-k", "(0008,0050)"],
    "findscu-explicit-capture": [
        "findscu", "-W", "-xe", "-k", "(0010,0020)=12345", "-k", "(0040,0100)[0].(0008,0060)=CT",
    ],
}


def relay(source, target, record):
    while True:
        data = source.recv(65536)
        if not data:
            break
        if record is not None:
            record.extend(data)
        target.sendall(data)
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def capture(host, port, aetitle, command):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    sent = bytearray()

    def serve():
        client, _ = listener.accept()
        upstream = socket.create_connection((host, port))
        back = threading.Thread(target=relay, args=(upstream, client, None))
        back.start()
        relay(client, upstream, sent)
        back.join()
        client.close()
        upstream.close()

    proxy = threading.Thread(target=serve)
    proxy.start()
    subprocess.run(command + ["-aec", aetitle, "127.0.0.1", str(listener.getsockname()[1])],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proxy.join()
    listener.close()
    return bytes(sent)


def after_associate_request(stream):
    if not stream or stream[0] != 0x01:
        raise SystemExit("the capture does not begin with an A-ASSOCIATE-RQ")
    (length,) = struct.unpack(">I", stream[2:6])
    return stream[6 + length:]


def main():
    host, port, aetitle, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    os.makedirs(folder, exist_ok=True)
    for name, command in RUNS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(after_associate_request(capture(host, port, aetitle, command)))


if __name__ == "__main__":
    main()
