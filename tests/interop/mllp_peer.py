#!/usr/bin/python3
"""The python3-hl7 side of the MLLP peer tests.

  mllp_peer.py check-ack ANSWER CONTROL_ID CODE   the answer that mllp_send printed is one framed
                                                  ACK whose MSA is CODE|CONTROL_ID
  mllp_peer.py split HOST PORT ORDER CONTROL_ID   sends the framed ORDER segment by segment, 200 ms
                                                  apart, and checks that the answer accepts it
  mllp_peer.py raw HOST PORT BYTES CONTROL_ID     sends the file's bytes as they stand (framing and
                                                  what lies outside a frame included) in one send on
                                                  a plain socket, and checks that the answer accepts
                                                  the order
  mllp_peer.py kept HOST PORT ORDER...            sends every ORDER (the unframed bytes of a file)
                                                  on one connection with hl7.client.MLLPClient,
                                                  each after the previous answer, and checks that
                                                  each answer accepts its own order
  mllp_peer.py answers HOST PORT MESSAGE EXPECTED ...
                                                  sends each MESSAGE (unframed bytes) on one
                                                  connection with MLLPClient, each after the
                                                  previous answer, and checks that its answer holds
                                                  each "FIELD<TAB>value" line of EXPECTED (MSH-9,
                                                  MSA-1, MSA-2, MSA-3), as hl7.parse reads it,
                                                  and that its MSH-18 is the message's own
  mllp_peer.py receive PORT_FILE RECORD ENCODING [CODE [TEXT]]
                                                  serves one message with hl7.mllp.start_hl7_server
                                                  on a free loopback port (written to PORT_FILE),
                                                  acknowledges it (MSA-1 CODE, AA unless given, and
                                                  MSA-3 TEXT; CODE "none" answers nothing and holds
                                                  the connection until the sender closes it) and
                                                  writes to RECORD the payload's bytes in hex and
                                                  what hl7.parse read of it

Exits 0 when every check holds, else prints what failed and exits 1.
"""
import asyncio
import os
import socket
import sys
import time

import hl7
import hl7.mllp
from hl7.client import MLLPClient

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append("%s: got %r, expected %r" % (what, got, expected))


def answer_of(connection):
    answer = b""
    while not answer.endswith(b"\x1c\r"):
        data = connection.recv(4096)
        if not data:
            break
        answer += data
    return answer


def check_ack(answer, control_id, code):
    check("start byte", answer[:1], b"\x0b")
    check("end block", answer[-2:], b"\x1c\r")
    # Read as it came: HL7 ends every segment with CR, and python-hl7 reads an LF as part of a name.
    text = answer[1:-2].decode("latin-1")
    check("segments", [line[:4] for line in text.split("\r")], ["MSH|", "MSA|", ""])
    message = hl7.parse(text)
    check("message type", str(message.segment("MSH")[9]), "ACK^O01")
    msa = message.segment("MSA")
    check("MSA-1", str(msa[1]), code)
    check("MSA-2", str(msa[2]), control_id)


def character_set_field(msh):
    return str(msh[18]) if len(msh) > 18 else ""


def check_answers(host, port, pairs):
    with MLLPClient(host, port) as client:
        for path, expected_path in pairs:
            with open(path, "rb") as f:
                message = f.read()
            answer = client.send_message(message)
            check("%s: framed" % path, (answer[:1], answer[-2:]), (b"\x0b", b"\x1c\r"))
            text = answer[1:-2].decode("latin-1")
            check("%s: segments end with CR" % path, [line[:3] for line in text.split("\r")], ["MSH", "MSA", ""])
            ack = hl7.parse(text)
            # The header is ASCII in every character set the messages are sent in.
            header = message.split(b"\r")[0].decode("latin-1")
            # A header without its separator ("MSH" alone) has no MSH-18 to read.
            readable = header.startswith("MSH") and len(header) > 3
            sent = character_set_field(hl7.parse(header).segment("MSH")) if readable else ""
            check("%s: MSH-18" % path, character_set_field(ack.segment("MSH")), sent)
            got = {"MSH-9": str(ack.segment("MSH")[9]), "MSA-1": str(ack.segment("MSA")[1]),
                   "MSA-2": str(ack.segment("MSA")[2]),
                   "MSA-3": str(ack.segment("MSA")[3]) if len(ack.segment("MSA")) > 3 else ""}
            with open(expected_path, encoding="utf-8") as f:
                for line in f.read().splitlines():
                    field, value = line.split("\t")
                    check("%s: %s" % (path, field), got[field], value)


async def receive(port_file, record_file, encoding, code="AA", text=""):
    done = asyncio.get_running_loop().create_future()

    async def handle(reader, writer):
        try:
            block = await reader.readblock()
            # python-hl7 ends segments only at CR; the sender ends them with CR LF.
            message = hl7.parse(block.decode(encoding).replace("\r\n", "\r"))
            msh, pid = message.segment("MSH"), message.segment("PID")
            lines = ["payload " + block.hex(), "MSH-9 " + str(msh[9]), "MSH-10 " + str(msh[10]),
                     "PID-5 " + str(pid[5])]
            if code == "none":
                with open(record_file, "w", encoding="utf-8") as f:
                    f.write("\n".join(lines) + "\n")
                await reader.read()  # until the sender gives up and closes
                return
            ack = message.create_ack(ack_code=code)
            if text:
                ack.segment("MSA").assign_field(text, 3)
            writer.writemessage(ack)
            await writer.drain()
            with open(record_file, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        except Exception as error:  # the test reads what went wrong from the record
            with open(record_file, "w", encoding="utf-8") as f:
                f.write("error %r\n" % error)
        finally:
            writer.close()
            done.set_result(None)

    server = await hl7.mllp.start_hl7_server(handle, host="127.0.0.1", port=0, encoding=encoding)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    try:
        await asyncio.wait_for(done, 30)
    finally:
        server.close()
        await server.wait_closed()


def main():
    command = sys.argv[1]
    if command == "check-ack":
        with open(sys.argv[2], "rb") as f:
            answer = f.read()
        # mllp_send prints the answer followed by a newline.
        check_ack(answer[:-1] if answer.endswith(b"\n") else answer, sys.argv[3], sys.argv[4])
    elif command == "split":
        host, port, path, control_id = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
        with open(path, "rb") as f:
            order = f.read()
        pieces = [piece + b"\r" for piece in order.split(b"\r")[:-1]] + [order[order.rfind(b"\r") + 1:]]
        with socket.create_connection((host, port), timeout=10) as connection:
            for piece in pieces:
                connection.sendall(piece)
                time.sleep(0.2)
            answer = answer_of(connection)
        check("pieces", len(pieces) > 2, True)
        check_ack(answer, control_id, "AA")
    elif command == "raw":
        host, port, path, control_id = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
        with open(path, "rb") as f:
            sent = f.read()
        with socket.create_connection((host, port), timeout=60) as connection:
            connection.sendall(sent)
            answer = answer_of(connection)
        check_ack(answer, control_id, "AA")
    elif command == "kept":
        host, port, paths = sys.argv[2], int(sys.argv[3]), sys.argv[4:]
        with MLLPClient(host, port) as client:
            for path in paths:
                with open(path, "rb") as f:
                    order = f.read()
                control_id = str(hl7.parse(order.decode("latin-1")).segment("MSH")[10])
                check_ack(client.send_message(order), control_id, "AA")
        check("orders", len(paths), 50)
    elif command == "answers":
        rest = sys.argv[4:]
        check_answers(sys.argv[2], int(sys.argv[3]), list(zip(rest[0::2], rest[1::2])))
    elif command == "receive":
        asyncio.run(receive(*sys.argv[2:7]))
    else:
        failures.append("unknown command %r" % command)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


main()
