#!/usr/bin/python3
"""python3-hl7's MLLP server for the record send test: receives one framed message on the port,
writes its bytes (the frame removed by the peer's own reader) to OUT, answers an ACK and exits.

  hl7_receiver.py PORT OUT
"""
import asyncio
import sys

import hl7.mllp


async def main(port, out):
    done = asyncio.Event()

    async def on_connection(reader, writer):
        block = await reader.readblock()
        with open(out, "wb") as f:
            f.write(block)
        message = hl7.parse(block.decode("latin-1").replace("\r\n", "\r").rstrip("\r"))
        writer.writemessage(message.create_ack())
        await writer.drain()
        writer.close()
        done.set()

    server = await hl7.mllp.start_hl7_server(on_connection, host="127.0.0.1", port=port)
    try:
        await asyncio.wait_for(done.wait(), 30)
    finally:
        server.close()


asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
