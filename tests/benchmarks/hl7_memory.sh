#!/usr/bin/env bash
# What large HL7 orders cost the service in memory, as a site runs it: the service program on real
# files, orders of 15 MB (one value of that size) sent over MLLP. Prints the peak and the settled
# resident size for one order and for eight at once, the answer time of a small order sent on
# another connection while the eight are applied, and the size after a burst of 16 messages over the
# size limit. Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService
#   tests/benchmarks/hl7_memory.sh [build folder]
set -uo pipefail
build=$(realpath "${1:-build/release}")
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
. "$top/tests/benchmarks/benchmark_processes.sh"
status_mb() { awk -v key="$2:" '$1 == key { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
figure() { printf '%-62s %s\n' "$1" "$2"; }

mkdir -p "$work/service"
cat "$top/resources/WorklistTemplate.sql" "$top/resources/WorklistUpgrade.sql" | sqlite3 "$work/service/WorklistDB.db"
start_service service

# Sends `count` orders of `megabytes` MB at once, each on its own connection; with `small`, one small
# order on another connection once the large ones are all sent, and prints its answer time in ms.
send() {
  /usr/bin/python3 - "$hl7_port" "$@" <<'PY'
import socket, sys, threading, time
port, count, megabytes, tag, small = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5] == "1"

def order(n, size):
    head = ("MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|%s%d|P|2.3.1||||AL\rPID|1||%s%d||DOE^JOHN\r"
            "ORC|NW|%s%d\rOBR|1||%s%d|SPS^CT HEAD||||||||||||||CT\rOBX|1|TX|||" % ((tag, n) * 4)).encode()
    return b"\x0b" + head + b"X" * size + b"\r\x1c\r"

def exchange(message, timeout=600):
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            try:
                s.sendall(message)
            finally:
                sent.release()
            while not answer.endswith(b"\x1c\r"):
                data = s.recv(65536)
                if not data:
                    break
                answer += data
    except OSError:  # a message over the limit: the service closes the connection
        pass
    return answer

sent = threading.Semaphore(0)
threads = [threading.Thread(target=exchange, args=(order(n, int(megabytes * 1024 * 1024)),)) for n in range(count)]
for t in threads:
    t.start()
for _ in threads:
    sent.acquire()
if small:
    begin = time.monotonic()
    answer = exchange(order(count, 10))
    print("%.0f" % ((time.monotonic() - begin) * 1000), "AA" if b"MSA|AA|" in answer else "not accepted")
for t in threads:
    t.join()
PY
}

# One burst: the resident size before, its peak during (the peak is reset first) and 10 s after.
burst() {
  local what=$1 count=$2 megabytes=$3 small=${4:-0} before peak settled answered
  sleep 2
  before=$(status_mb "$service_pid" VmRSS)
  echo 5 > "/proc/$service_pid/clear_refs"
  answered=$(send "$count" "$megabytes" "B$count-$megabytes-" "$small")
  peak=$(status_mb "$service_pid" VmHWM)
  sleep 10
  settled=$(status_mb "$service_pid" VmRSS)
  figure "$what: RSS before / peak / 10 s after (MB)" "$before / $peak / $settled (peak +$((peak - before)))"
  [ -n "$answered" ] && figure "  a small order's answer meanwhile (ms)" "$answered"
}

burst "one 15 MB order" 1 15
burst "eight 15 MB orders at once" 8 15 1
burst "sixteen 20 MB messages at once (over the limit)" 16 20
figure "orders stored" "$(sqlite3 -cmd ".timeout 30000" "$data/WorklistDB.db" "SELECT count(*) FROM WORKLIST")"
