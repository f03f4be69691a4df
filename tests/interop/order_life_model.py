#!/usr/bin/python3
"""Seeded random order lives against the real HL7 listener, each checked against a model of the
README's "HL7 orders" rules written here, apart from the server's code.

  order_life_model.py HOST PORT DATABASE SEED SCENARIOS CREATE_NEW

Each scenario is one patient's orders: new orders of one to three procedures under an accession,
their updates (a field valued, left empty or cleared with HL7's null ""), their cancels (of a
procedure, of an unknown one, of the accession) and resends of earlier messages as they stood,
some padded with blanks. The messages go with python3-hl7's MLLPClient, on a connection kept for
several messages or a fresh one each; every answer is read with hl7.parse and its MSA-1, MSA-2
and MSA-3 compared with the model's; after every message the patient's rows in DATABASE (read
with sqlite3) are compared with the model's, every column the mapping fills. CREATE_NEW is
"Create New Record If Update Failed" as the server was set. Prints "ok" and exits 0, or prints
the seed, the scenario, its messages so far and the difference and exits 1.

The model (accession orders; the start-up field mapping):
- an order is its patient ID, accession number and requested procedure ID (OBR-4.1); a row stored
  without a procedure is any procedure of its accession; an order naming no procedure is the
  whole accession;
- NW: nothing when the order has a row, else a row of what it carries ("" stored empty); a NW
  without a patient name is refused;
- SC, XO, RE: every row of the order gets each field the message values (the step ID from OBR-4.1
  among them); an empty field keeps the row's value, "" empties it; patient ID, accession and
  requested procedure ID never change; no row: AE "order
  not found", or inserted as a NW when CREATE_NEW is 1;
- CA: the order's rows are deleted; AA whether or not there were any;
- a message's orders stand or fall together; every text is stored trimmed.
"""
import random
import socket
import sqlite3
import sys

import hl7
from hl7.client import MLLPClient

NULL = '""'
# The columns the model compares, as the table names them.
COLUMNS = ["PATIENT_ID", "PATIENT_NAME", "PATIENT_BIRTHDATE", "ACCESSION_NUMBER",
           "REQUESTED_PROCEDURE_ID", "SCHEDULED_PROCEDURE_STEP_ID", "REQUESTED_PROCEDURE_DESCRIPTION",
           "SCHEDULED_PROCEDURE_STEP_DESCRIPTION", "MODALITY", "SCHEDULED_STATION_AE_TITLE",
           "SCHEDULED_STATION_NAME", "START_DATE", "START_TIME", "SCHEDULED_PROCEDURE_STATUS"]
# Message fields (what the generator sets) and the columns each fills.
FILLS = {
    "name": ["PATIENT_NAME"],
    "birth": ["PATIENT_BIRTHDATE"],
    "status": ["SCHEDULED_PROCEDURE_STATUS"],
    "description": ["REQUESTED_PROCEDURE_DESCRIPTION", "SCHEDULED_PROCEDURE_STEP_DESCRIPTION"],
    "modality": ["MODALITY"],
    "station": ["SCHEDULED_STATION_AE_TITLE"],
    "room": ["SCHEDULED_STATION_NAME"],
}


class Order:
    """One OBR of a message with what its message gives it: values as sent (None: left empty)."""

    def __init__(self, procedure, fields):
        self.procedure = procedure  # OBR-4.1 as sent, perhaps padded or empty
        self.fields = fields


class Message:
    def __init__(self, control_id, code, patient_id, accession, common, orders):
        self.control_id = control_id
        self.code = code
        self.patient_id = patient_id
        self.accession = accession
        self.common = common  # name, birth, status, start: the PID and ORC fields
        self.orders = orders

    def text(self):
        def value(v):
            return "" if v is None else v
        c = self.common
        segments = [
            "MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01|%s|P|2.3.1" % self.control_id,
            "PID|1||%s||%s||%s" % (self.patient_id, value(c.get("name")), value(c.get("birth"))),
            "ORC|%s|%s|||%s||||||||||%s" % (self.code, self.accession, value(c.get("status")),
                                             value(c.get("start"))),
        ]
        for n, order in enumerate(self.orders, 1):
            f = order.fields
            fields = [""] * 25
            fields[1] = str(n)
            fields[3] = self.accession
            description = f.get("description")
            # The separator always: a field without one would be its own second component.
            fields[4] = order.procedure + "^" + value(description)
            fields[18] = value(f.get("modality"))
            fields[21] = value(f.get("station"))
            fields[24] = value(f.get("room"))
            segments.append("OBR|" + "|".join(fields[1:]))
        return ("\r".join(segments) + "\r").encode("latin-1")


def stored(value):
    """What a valued field is stored as: trimmed, HL7's null empty."""
    value = value.strip()
    return "" if value == NULL else value


def start_columns(start):
    """START_DATE and START_TIME from ORC-15 as sent (not None)."""
    start = stored(start)
    return start[:8], start[8:]


class Model:
    def __init__(self, create_new):
        self.create_new = create_new
        self.rows = []  # dicts of COLUMNS

    def order_rows(self, patient_id, accession, procedure):
        procedure = procedure.strip()
        return [r for r in self.rows
                if r["PATIENT_ID"] == patient_id and r["ACCESSION_NUMBER"] == accession
                and (procedure == "" or r["REQUESTED_PROCEDURE_ID"] in (procedure, ""))]

    def new_row(self, message, order):
        row = dict.fromkeys(COLUMNS, "")
        row["PATIENT_ID"] = message.patient_id.strip()
        row["ACCESSION_NUMBER"] = message.accession.strip()
        row["REQUESTED_PROCEDURE_ID"] = stored(order.procedure)
        self.write(row, message, order)
        return row

    def write(self, row, message, order):
        """The fields the message values, into the row; an empty one keeps the row's value."""
        given = dict(message.common)
        given.update(order.fields)
        # The step ID comes from OBR-4.1 too; it is no part of who the order is.
        if order.procedure.strip() != "":
            row["SCHEDULED_PROCEDURE_STEP_ID"] = stored(order.procedure)
        for name, columns in FILLS.items():
            if given.get(name) not in (None, "") and given[name].strip() != "":
                for column in columns:
                    row[column] = stored(given[name])
        start = given.get("start")
        if start not in (None, "") and start.strip() != "":
            row["START_DATE"], row["START_TIME"] = start_columns(start)

    def insert(self, message, order):
        """A NW's order, or an update's that found no row; False when refused."""
        name = message.common.get("name")
        if name is None or stored(name) == "":
            return False
        if not self.order_rows(message.patient_id.strip(), message.accession.strip(), order.procedure):
            self.rows.append(self.new_row(message, order))
        return True

    def apply(self, message):
        """The answer's MSA-1 and MSA-3, the rows changed as the message asks (all or none)."""
        before = [dict(r) for r in self.rows]
        pid, accession = message.patient_id.strip(), message.accession.strip()
        for order in message.orders:
            if message.code == "NW":
                if not self.insert(message, order):
                    self.rows = before
                    return "AE", "order not stored"
            elif message.code in ("SC", "XO", "RE"):
                rows = self.order_rows(pid, accession, order.procedure)
                if rows:
                    for row in rows:
                        self.write(row, message, order)
                elif not self.create_new:
                    self.rows = before
                    return "AE", "order not found"
                elif not self.insert(message, order):
                    self.rows = before
                    return "AE", "order not found"
            elif message.code == "CA":
                doomed = self.order_rows(pid, accession, order.procedure)
                self.rows = [r for r in self.rows if not any(r is d for d in doomed)]
        return "AA", ""


def pad(rng, text):
    return " " * rng.randint(0, 2) + text + " " * rng.randint(1, 3) if rng.random() < 0.5 else text


def maybe(rng, value, empty=0.25, null=0.1):
    """A field's value, or left empty (None), or HL7's null."""
    r = rng.random()
    if r < empty:
        return None
    if r < empty + null:
        return NULL
    return value


class Scenario:
    def __init__(self, rng, seed, number):
        self.rng = rng
        self.patient_id = "S%d-%d" % (seed % 100000, number)
        self.accession = "ACC%d" % number
        self.procedures = ["RP%d" % i for i in range(1, rng.randint(1, 3) + 1)]
        self.sent = 0
        self.messages = []

    def control_id(self):
        self.sent += 1
        return "%s-%d" % (self.patient_id, self.sent)

    def start(self):
        rng = self.rng
        day = "202612%02d" % rng.randint(15, 20)
        return rng.choice([day, day + "%02d%02d" % (rng.randint(7, 18), rng.choice([0, 15, 30, 45])),
                           day + "%02d%02d00" % (rng.randint(7, 18), rng.choice([0, 30]))])

    def order_fields(self, update):
        rng = self.rng
        empty = 0.4 if update else 0.1
        null = 0.15 if update else 0.05
        return {
            "description": maybe(rng, rng.choice(["CT HEAD", "CT CHEST", "CT KNEE"]), empty, null),
            "modality": maybe(rng, rng.choice(["CT", "MR"]), empty, 0),
            "station": maybe(rng, pad(rng, rng.choice(["CT01AE", "CT02AE", "MR01AE"])), empty, null),
            "room": maybe(rng, pad(rng, rng.choice(["CT ROOM 1", "CT ROOM 2", "MR ROOM"])), empty, null),
        }

    def common(self, update):
        rng = self.rng
        empty = 0.4 if update else 0.05
        return {
            "name": maybe(rng, pad(rng, rng.choice(["DOE^JOHN", "DOE^JON", "ROE^JANE"])), empty, 0),
            "birth": maybe(rng, rng.choice(["19700101", "19800202"]), empty, 0.1 if update else 0),
            "status": maybe(rng, rng.choice(["SC", "IP"]), empty, 0.1 if update else 0),
            "start": maybe(rng, self.start(), empty, 0.1 if update else 0.02),
        }

    def next_message(self):
        rng = self.rng
        r = rng.random()
        if self.messages and r < 0.2:
            # Sent again as it stood, its answer lost; now and then under a new control id.
            old = rng.choice(self.messages)
            if rng.random() < 0.3:
                return Message(self.control_id(), old.code, old.patient_id, old.accession, old.common, old.orders)
            return old
        if r < 0.4 or not self.messages:
            chosen = rng.sample(self.procedures, rng.randint(1, len(self.procedures)))
            if rng.random() < 0.1:
                chosen = [""]  # no procedure: any of the accession's
            return Message(self.control_id(), "NW", pad(rng, self.patient_id), pad(rng, self.accession),
                           self.common(False), [Order(pad(rng, p), self.order_fields(False)) for p in chosen])
        if r < 0.8:
            procedure = rng.choice(self.procedures + ["RP9"] if rng.random() < 0.1 else self.procedures)
            return Message(self.control_id(), rng.choice(["SC", "SC", "XO", "RE"]), self.patient_id,
                           pad(rng, self.accession), self.common(True),
                           [Order(pad(rng, procedure), self.order_fields(True))])
        kind = rng.random()
        if kind < 0.15:
            orders = [Order("", {})]  # the whole accession
        elif kind < 0.35:
            orders = [Order(rng.choice(self.procedures), {}), Order("RP9", {})]
        else:
            orders = [Order(pad(rng, rng.choice(self.procedures)), {})]
        return Message(self.control_id(), "CA", self.patient_id, self.accession,
                       {"name": "DOE^JOHN", "start": rng.choice([None, self.start()])}, orders)


def answer_of(client, message):
    answer = client.send_message(message)
    while answer and not answer.endswith(b"\x1c\r"):
        answer += client.socket.recv(65536)
    ack = hl7.parse(answer[1:-2].decode("latin-1"))
    msa = ack.segment("MSA")

    def field(n):
        return str(msa[n]) if len(msa) > n else ""
    return field(1), field(2), field(3)


def rows_of(database, patient_id):
    connection = sqlite3.connect(database, timeout=30)
    try:
        cursor = connection.execute(
            "SELECT %s FROM WORKLIST WHERE TRIM(PATIENT_ID) = ?" % ", ".join(COLUMNS), (patient_id,))
        return sorted(tuple("" if v is None else v for v in row) for row in cursor)
    finally:
        connection.close()


def main():
    host, port, database = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    seed, scenarios, create_new = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1"
    rng = random.Random(seed)
    messages_sent = 0
    for number in range(1, scenarios + 1):
        scenario = Scenario(rng, seed, number)
        model = Model(create_new)
        kept = rng.random() < 0.5
        client = None
        log = []
        for _ in range(rng.randint(3, 12)):
            message = scenario.next_message()
            scenario.messages.append(message)
            bytes_ = message.text()
            log.append(bytes_.decode("latin-1").replace("\r", "\n    "))
            if client is None:
                client = MLLPClient(host, port)
                client.socket.settimeout(30)
            got = answer_of(client, bytes_)
            messages_sent += 1
            if not kept:
                client.close()
                client = None
            code, why = model.apply(message)
            expected = (code, message.control_id, why)
            want = sorted(tuple(r[c] for c in COLUMNS) for r in model.rows)
            have = rows_of(database, scenario.patient_id)
            if got != expected or have != want:
                print("seed %d, scenario %d (%s connection), Create New Record If Update Failed %d"
                      % (seed, number, "kept" if kept else "fresh", create_new))
                print("messages:\n  " + "\n  ".join(log))
                print("answer %r, the model's %r" % (got, expected))
                print("columns: " + "|".join(COLUMNS))
                print("rows:\n  " + "\n  ".join("|".join(r) for r in have))
                print("the model's:\n  " + "\n  ".join("|".join(r) for r in want))
                return 1
        if client is not None:
            client.close()
    print("ok: %d scenarios, %d messages" % (scenarios, messages_sent))
    return 0


if __name__ == "__main__":
    sys.exit(main())
