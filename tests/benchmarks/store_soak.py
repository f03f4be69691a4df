#!/usr/bin/python3
"""The worklist database shared by the service and outside programs, soaked: the service program under
orders over MLLP and C-FINDs from dcmtk's findscu at once, beside a second process that opens a
connection, reads, sometimes writes a record, and closes at random, and the sqlite3 tool reading; the
service is killed with SIGKILL at random moments and started again. At the end every order answered
AA and every record the outside process committed is in the file exactly once, and the file is whole.
Run by hand (not by CTest), with Debian's python3, on the sanitizer or the release build:

  tests/benchmarks/store_soak.py build/run/bin/RerazWorklistService [seconds]
"""

import os
import random
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

ORDER = ("MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSG{id}|P|2.3\r"
         "PID|1||{id}||DOE^JOHN||19700101|M\r"
         "ORC|NW|{id}\r"
         "OBR|1|{id}||CT^Head\r")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Soak:
    def __init__(self, program, seconds, folder):
        self.program = program
        self.seconds = seconds
        self.folder = folder
        self.database = os.path.join(folder, "data", "WorklistDB.db")
        self.dicom_port = free_port()
        self.hl7_port = free_port()
        etc = os.path.join(folder, "etc", "Corvane")
        os.makedirs(etc)
        os.makedirs(os.path.join(folder, "in"))
        with open(os.path.join(etc, "RerazWorklistService.conf"), "w") as conf:
            conf.write(f"[Settings]\nDICOM AE Title=SOAK\nDICOM Port={self.dicom_port}\n"
                       f"HL7 Port={self.hl7_port}\nDatabase File={self.database}\n"
                       f"Monitoring Folder={folder}/in/\nSend Acknowledgement=1\n")
        self.lock = threading.Lock()
        self.acknowledged = []    # order ids answered AA
        self.committed = []       # record ids the outside process committed
        self.counts = {"orders sent": 0, "C-FINDs": 0, "kills": 0, "outside connections": 0,
                       "outside writes": 0, "sqlite3 tool reads": 0, "outside waits (busy)": 0}
        self.stop = threading.Event()
        self.service = None
        self.failures = []

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] += n

    def start_service(self):
        env = dict(os.environ, RERAZ_MACHINE_CONFIG_DIR=os.path.join(self.folder, "etc"))
        with open(os.path.join(self.folder, "traces.txt"), "a") as traces:
            self.service = subprocess.Popen([self.program], env=env, cwd=self.folder, stderr=traces,
                                            stdout=subprocess.DEVNULL)
        while not (answers(self.dicom_port) and answers(self.hl7_port)):
            if self.service.poll() is not None:
                raise SystemExit("the service ended at its start: see traces.txt in " + self.folder)
            time.sleep(0.05)

    def sender(self, number):
        i = 0
        while not self.stop.is_set():
            i += 1
            order_id = f"S{number}N{i:07d}"
            self.count("orders sent")
            try:
                with socket.create_connection(("127.0.0.1", self.hl7_port), timeout=30) as s:
                    s.sendall(b"\x0b" + ORDER.format(id=order_id).encode() + b"\x1c\r")
                    answer = b""
                    while b"\x1c" not in answer:
                        part = s.recv(4096)
                        if not part:
                            break
                        answer += part
            except OSError:
                time.sleep(0.05)   # the service is down: the next order once it is back
                continue
            if f"MSA|AA|MSG{order_id}\r".encode() in answer:
                with self.lock:
                    self.acknowledged.append(order_id)

    def finder(self):
        while not self.stop.is_set():
            searches = [subprocess.Popen(["findscu", "-W", "-aec", "SOAK", "-k", "PatientID=S0N000001", "-k",
                                          "PatientName", "127.0.0.1", str(self.dicom_port)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        for _ in range(random.randint(1, 40))]
            for search in searches:
                search.wait()
            self.count("C-FINDs", len(searches))

    def outside(self):
        # Another program on the same file: a connection opened, used and closed again and again.
        i = 0
        while not self.stop.is_set():
            time.sleep(random.uniform(0, 0.2))
            if not os.path.exists(self.database):
                continue
            try:
                connection = sqlite3.connect(self.database, timeout=60)
                self.count("outside connections")
                connection.execute("SELECT count(*) FROM WORKLIST").fetchone()
                if random.random() < 0.5:
                    i += 1
                    record_id = f"OUT{i:07d}"
                    with connection:
                        connection.execute("INSERT INTO WORKLIST (PATIENT_NAME, PATIENT_ID, ACCESSION_NUMBER) "
                                           "VALUES ('ROE^JANE', ?, ?)", (record_id, record_id))
                    with self.lock:
                        self.committed.append(record_id)
                    self.count("outside writes")
                connection.close()
            except sqlite3.OperationalError as error:
                self.count("outside waits (busy)")
                if "locked" not in str(error) and "busy" not in str(error):
                    self.failures.append("outside connection: " + str(error))

    def tool(self):
        while not self.stop.is_set():
            time.sleep(random.uniform(0, 0.3))
            if os.path.exists(self.database):
                subprocess.run(["sqlite3", "-cmd", ".timeout 60000", self.database,
                                "SELECT count(*) FROM WORKLIST"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                self.count("sqlite3 tool reads")

    def run(self):
        self.start_service()
        workers = [threading.Thread(target=self.sender, args=(n,)) for n in range(4)]
        workers += [threading.Thread(target=self.finder), threading.Thread(target=self.outside),
                    threading.Thread(target=self.tool)]
        for worker in workers:
            worker.start()
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            time.sleep(random.uniform(0.5, 4))
            self.service.send_signal(signal.SIGKILL)
            self.service.wait()
            self.count("kills")
            self.start_service()
        self.stop.set()
        for worker in workers:
            worker.join()
        self.service.send_signal(signal.SIGTERM)
        self.service.wait()
        return self.verify()

    def verify(self):
        connection = sqlite3.connect(self.database)
        whole = connection.execute("PRAGMA integrity_check").fetchone()[0]
        stored = {}
        for (accession,) in connection.execute("SELECT ACCESSION_NUMBER FROM WORKLIST"):
            stored[accession] = stored.get(accession, 0) + 1
        connection.close()
        lost = [i for i in self.acknowledged + self.committed if stored.get(i, 0) == 0]
        twice = [i for i, n in stored.items() if n > 1]
        for what, n in self.counts.items():
            print(f"{what:<40} {n}")
        print(f"{'orders answered AA':<40} {len(self.acknowledged)}")
        print(f"{'rows in the file':<40} {sum(stored.values())}")
        print(f"{'acknowledged or committed, missing':<40} {len(lost)} {lost[:5]}")
        print(f"{'stored more than once':<40} {len(twice)} {twice[:5]}")
        print(f"{'integrity_check':<40} {whole}")
        for failure in self.failures[:5]:
            print(failure)
        return not lost and not twice and whole == "ok" and not self.failures


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    program = os.path.realpath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    with tempfile.TemporaryDirectory(prefix="reraz-store-soak-") as folder:
        ok = Soak(program, seconds, folder).run()
    print("whole: every acknowledged order once" if ok else "FAILED")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
