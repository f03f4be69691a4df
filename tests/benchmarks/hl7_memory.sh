#!/usr/bin/env bash
# What large HL7 orders cost the service, as a site runs it on a busy machine: the service program on
# real files, its threads held to two processors (CPUS, default 0,1), the machine loaded by LOAD busy
# loops (default 7), each pinned to one processor in turn, so that each of the service's processors
# is shared. Orders of 15 MiB (one value of that size) are sent over MLLP. Prints:
# - one 15 MiB order alone: what it adds to the peak resident size (VmHWM 2 s after its answer), in
#   MiB and as a multiple of its size;
# - eight 15 MiB orders at once, each on a connection of its own, while small orders are sent one
#   after another, each on a new connection: the small orders' slowest and median answer times;
# - sixteen 20 MiB messages at once (over the size limit): the peak, and the size 10 s after.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService
#   tests/benchmarks/hl7_memory.sh [build folder]
set -uo pipefail
build=$(realpath "${1:-build/release}")
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
cpus=${CPUS:-0,1}
load=${LOAD:-7}
. "$top/tests/benchmarks/benchmark_processes.sh"
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
figure() { printf '%-66s %s\n' "$1" "$2"; }

mkdir -p "$work/service"
cat "$top/resources/WorklistTemplate.sql" "$top/resources/WorklistUpgrade.sql" | sqlite3 "$work/service/WorklistDB.db"
start_service service
taskset -a -p -c "$cpus" "$service_pid" >/dev/null
processors=$(nproc)
for i in $(seq 0 $((load - 1))); do
  taskset -c $((i % processors)) bash -c 'while :; do :; done' &
  started+=("$!")
done

# Sends `count` orders of `megabytes` MiB at once, each on its own connection. With `small`, small
# orders follow one after another, each on a new connection, from once the large ones are all sent
# until they are all answered; prints the small orders' slowest and median answer times in ms and
# how many were answered AA. Without, prints when the last large answer came (a monotonic time).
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
    times, accepted, n = [], 0, count
    while any(t.is_alive() for t in threads):
        begin = time.monotonic()
        answer = exchange(order(n, 10))
        sent.acquire()
        times.append((time.monotonic() - begin) * 1000)
        accepted += b"MSA|AA|" in answer
        n += 1
    times.sort()
    print("%.0f / %.0f (%d of %d AA)" % (times[-1], times[len(times) // 2], accepted, len(times)) if times else "none sent")
for t in threads:
    t.join()
PY
}

sleep 2
before=$(status_kib "$service_pid" VmRSS)
echo 5 > "/proc/$service_pid/clear_refs"
send 1 15 B1- 0
sleep 2
peak=$(status_kib "$service_pid" VmHWM)
figure "one 15 MiB order: RSS before / peak 2 s after its answer (MiB)" \
  "$((before / 1024)) / $((peak / 1024)) (+$(((peak - before) / 1024)), $(awk -v d=$((peak - before)) 'BEGIN { printf "%.1f", d / (15 * 1024) }')x its size)"

sleep 2
echo 5 > "/proc/$service_pid/clear_refs"
answered=$(send 8 15 B8- 1)
figure "eight 15 MiB orders at once: peak RSS (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"
figure "  small orders meanwhile: slowest / median answer (ms)" "$answered"

sleep 2
before=$(status_kib "$service_pid" VmRSS)
echo 5 > "/proc/$service_pid/clear_refs"
send 16 20 B16- 0
peak=$(status_kib "$service_pid" VmHWM)
sleep 10
figure "sixteen 20 MiB messages at once (over the limit): RSS before / peak / 10 s after (MiB)" \
  "$((before / 1024)) / $((peak / 1024)) / $(($(status_kib "$service_pid" VmRSS) / 1024))"
figure "orders stored" "$(sqlite3 -cmd ".timeout 30000" "$data/WorklistDB.db" "SELECT count(*) FROM WORKLIST")"
figure "load average during the run (1 min), service processors" "$(cut -d' ' -f1 /proc/loadavg), $cpus"
