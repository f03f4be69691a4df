#!/usr/bin/env bash
# What strangers on one address can make the service hold, and whether the next modality and sender
# are served meanwhile: the service program on real files, in a memory cgroup of MEMORY (default 3G)
# where the cgroup's memory controller can be written, else unconfined. Prints:
# - 100 C-FINDs from 127.0.0.1, each with a data set of 64 MiB (less 64 KiB) in PDUs of 65,534
#   bytes, all but its last byte, then stalled; all at once, then one after another: how many were
#   aborted and how many held, the service's peak resident size, and, while they are sent (at
#   once) or held (one after another), a C-ECHO and a C-FIND (dcmtk's echoscu and findscu, which
#   cannot choose their source address: from 127.0.0.1 too, as one more beside the strangers) and
#   an order over MLLP from 127.0.0.3, each with its seconds;
# - four 16 MiB identifier bombs at once (two of tiny private elements, two of a sequence of empty
#   items): their final statuses, the peak, and the same fresh echo, find and order;
# - 4,000 associations from 16 addresses (127.0.1.x) that each sent one whole C-FIND of a 63 KiB
#   identifier in one PDU and a C-ECHO, then stay quiet but for a C-ECHO every 40 s: how many were
#   served, how many cycles of a modality on 127.0.0.2 (association, C-ECHO, C-FIND, release every
#   0.5 s for 20 s) were served beside them, the fresh peers, resident and peak sizes;
# - 400 HL7 connections from 8 addresses (127.0.2.x), each an open frame of 16 MiB less 64 KiB,
#   then a byte every 3 s: how many are held open and how many were cut short, the orders of a
#   sender on 127.0.0.3 (one a second for 20 s) and the modality's cycles beside them, the fresh
#   peers, resident and peak sizes;
# - 250 associations from one address (127.0.4.1), then 400 from 16 (127.0.4.x), each one P-DATA-TF
#   of 1 MiB made of one-byte PDVs that begins a command and never ends it: how many were aborted
#   and held, the fresh peers, the peak resident size;
# - whether the service lived through it all.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService
#   tests/benchmarks/request_bounds.sh [build folder]
set -uo pipefail
build=$(realpath "${1:-build/release}")
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
client="$top/tests/benchmarks/request_bounds_client.py"
. "$top/tests/benchmarks/benchmark_processes.sh"
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
figure() { printf '%-66s %s\n' "$1" "$2"; }

mkdir -p "$work/service"
make_worklist "$work/service/WorklistDB.db" 20
start_service service

cgroup=/sys/fs/cgroup/memory/reraz-request-bounds-$$
# The service started last goes into the cgroup, when there is one.
confine() { [ ! -d "$cgroup" ] || echo "$service_pid" > "$cgroup/cgroup.procs"; }
# A service of its own for what follows, so that what one part left resident is not the next one's.
restart_service() {
  kill -9 "$service_pid" && wait "$service_pid" 2>/dev/null
  mkdir -p "$work/$1"
  make_worklist "$work/$1/WorklistDB.db" 20
  start_service "$1"
  confine
  sleep 1
  figure "resident size at rest (MiB)" "$(($(status_kib "$service_pid" VmRSS) / 1024))"
}
if mkdir "$cgroup" 2>/dev/null && echo "${MEMORY:-3G}" > "$cgroup/memory.limit_in_bytes" && confine; then
  figure "memory cgroup (v1)" "${MEMORY:-3G}"
  trap 'cleanup; rmdir "$cgroup" 2>/dev/null' EXIT
else
  rmdir "$cgroup" 2>/dev/null
  figure "memory cgroup" "none (not writable): peak RSS only"
fi

# The fresh modality and sender, each timed in seconds.
fresh() {
  local begin end
  begin=$(date +%s.%N)
  echoscu -to 10 -ta 10 -td 10 -aec RERAZ -aet FRESH 127.0.0.1 "$dicom_port"
  local status=$?
  end=$(date +%s.%N)
  figure "  fresh C-ECHO (echoscu): exit $status in s" "$(echo "$end - $begin" | bc)"
  begin=$(date +%s.%N)
  findscu -to 10 -ta 10 -td 10 -W -aec RERAZ -aet FRESH -k PatientName= -k PatientID=P00001 \
    127.0.0.1 "$dicom_port" >"$work/find.txt" 2>&1
  status=$?
  end=$(date +%s.%N)
  figure "  fresh C-FIND (findscu): exit $status in s" "$(echo "$end - $begin" | bc)"
  figure "  fresh MLLP order from 127.0.0.3: s, answer" "$(/usr/bin/python3 "$client" order "$hl7_port" 127.0.0.3)"
}

# Waits until the service holds more than `mib` MiB, or `pid` has ended: the strangers are at work.
await_resident() {
  local mib=$1 pid=$2
  while kill -0 "$pid" 2>/dev/null && [ "$(status_kib "$service_pid" VmRSS)" -lt $((mib * 1024)) ]; do sleep 0.02; done
  figure "  resident size when the fresh peers begin (MiB)" "$(($(status_kib "$service_pid" VmRSS) / 1024))"
}

sleep 1
figure "resident size at rest (MiB)" "$(($(status_kib "$service_pid" VmRSS) / 1024))"
echo 5 > "/proc/$service_pid/clear_refs"

echo "100 stalled 64 MiB C-FINDs from 127.0.0.1, all at once:"
coproc STALLED { /usr/bin/python3 "$client" stalled "$dicom_port" 100 64; }
await_resident 150 "$STALLED_PID"
fresh
read -r outcome <&"${STALLED[0]}"
figure "  outcome" "$outcome"
exec {STALLED[1]}>&-
wait "$STALLED_PID" 2>/dev/null
figure "  peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"

echo "100 stalled 64 MiB C-FINDs from 127.0.0.1, one after another:"
coproc STALLED { /usr/bin/python3 "$client" stalled "$dicom_port" 100 64 one-by-one; }
read -r outcome <&"${STALLED[0]}"
figure "  outcome" "$outcome"
figure "  resident size while they are held (MiB)" "$(($(status_kib "$service_pid" VmRSS) / 1024))"
fresh
exec {STALLED[1]}>&-
wait "$STALLED_PID" 2>/dev/null
figure "  peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"

echo 5 > "/proc/$service_pid/clear_refs"
echo "four 16 MiB identifier bombs at once:"
/usr/bin/python3 "$client" bombs "$dicom_port" 4 16 > "$work/bombs.txt" &
bombs_pid=$!
await_resident 60 "$bombs_pid"
fresh
wait "$bombs_pid"
figure "  final statuses" "$(cat "$work/bombs.txt")"
figure "  peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"

if kill -0 "$service_pid" 2>/dev/null; then figure "service" "alive"; else figure "service" "DEAD"; fi

restart_service quiet
echo "4,000 quiet associations from 16 addresses, each after one whole 63 KiB C-FIND and a C-ECHO:"
coproc QUIET { /usr/bin/python3 "$client" quiet "$dicom_port" 4000 16; }
read -r outcome <&"${QUIET[0]}"
figure "  quiet associations" "$outcome"
figure "  resident size while they are quiet (MiB)" "$(($(status_kib "$service_pid" VmRSS) / 1024))"
figure "  modality from 127.0.0.2, 20 s beside them" "$(/usr/bin/python3 "$client" modality "$dicom_port" 127.0.0.2 20)"
fresh
exec {QUIET[1]}>&-
wait "$QUIET_PID" 2>/dev/null
figure "  peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"

if kill -0 "$service_pid" 2>/dev/null; then figure "service" "alive"; else figure "service" "DEAD"; fi

restart_service frames
echo "400 open HL7 frames of 16 MiB less 64 KiB from 8 addresses, a byte every 3 s:"
coproc FRAMES { /usr/bin/python3 "$client" frames "$hl7_port" 400 8 16; }
read -r outcome <&"${FRAMES[0]}"
figure "  frames" "$outcome"
figure "  resident size while they are open (MiB)" "$(($(status_kib "$service_pid" VmRSS) / 1024))"
/usr/bin/python3 "$client" orders "$hl7_port" 127.0.0.3 20 > "$work/orders.txt" &
orders_pid=$!
figure "  modality from 127.0.0.2, 20 s beside them" "$(/usr/bin/python3 "$client" modality "$dicom_port" 127.0.0.2 20)"
wait "$orders_pid"
figure "  orders from 127.0.0.3, one a second beside them" "$(cat "$work/orders.txt")"
fresh
exec {FRAMES[1]}>&-
wait "$FRAMES_PID" 2>/dev/null
figure "  peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"
figure "  journal lines of frames cut short" "$(grep -c 'is cut short after' "$data/stderr.txt")"

if kill -0 "$service_pid" 2>/dev/null; then figure "service" "alive"; else figure "service" "DEAD"; fi

# PDUs that list far more than their own size: 1 MiB of one-byte PDVs each.
many_pdvs() {
  restart_service "pdvs-$1"
  echo "$1 P-DATA-TF PDUs of 149,795 one-byte PDVs from $2 address(es), a command begun and never ended:"
  coproc PDVS { /usr/bin/python3 "$client" pdvs "$dicom_port" "$1" "$2"; }
  read -r outcome <&"${PDVS[0]}"
  figure "  PDUs" "$outcome"
  fresh
  exec {PDVS[1]}>&-
  wait "$PDVS_PID" 2>/dev/null
  figure "  peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"
  if kill -0 "$service_pid" 2>/dev/null; then figure "service" "alive"; else figure "service" "DEAD"; fi
}
many_pdvs 250 1
many_pdvs 400 16
