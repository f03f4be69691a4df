#!/usr/bin/env bash
# What searches whose peers read nothing make the service hold, and whether a fresh modality is
# answered meanwhile: the service program on a worklist of 20,000 rows, in a memory cgroup of MEMORY
# (default 3G) where the cgroup's memory controller can be written, else unconfined. Prints:
# - for 256 and then 1,024 peers from eight addresses (127.0.0.10 to 17), each asking for every row
#   with a receive buffer of 16 KiB and reading nothing: how many were answered, the service's
#   resident size and the database descriptors it holds while they wait, a fresh C-FIND's seconds
#   (findscu from 127.0.0.1), and the resident size and descriptors 10 s after the peers went;
# - five waves of 300 such peers, one every 15 s, while a modality searches every 0.5 s: after
#   each wave has gone, the descriptors and the resident size, which do not grow wave over wave.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/search_bounds.sh [build folder]
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
client="$top/tests/benchmarks/search_bounds_client.py"
service_program="$(realpath "${1:-build/run}")/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
. "$top/tests/benchmarks/benchmark_processes.sh"
resident_mib() { echo $(($(status_kib "$service_pid" VmRSS) / 1024)); }
# The descriptors the service holds of the worklist file itself (not its -wal and -shm).
database_descriptors() {
  find "/proc/$service_pid/fd" -lname "$data/WorklistDB.db" 2>/dev/null | wc -l
}
strangers=127.0.0.10,127.0.0.11,127.0.0.12,127.0.0.13,127.0.0.14,127.0.0.15,127.0.0.16,127.0.0.17

mkdir -p "$work/service"
INDEXED=1 make_worklist "$work/service/WorklistDB.db" 20000
start_service service

# The service alone in a memory cgroup (v1) of MEMORY, where one can be made here.
confine() {
  local group=/sys/fs/cgroup/memory/reraz-search-bounds-$$ limit=${MEMORY:-3G}
  mkdir "$group" 2>/dev/null || { figure "memory cgroup" "none (not writable): resident size only"; return; }
  trap 'cleanup; rmdir "'"$group"'" 2>/dev/null' EXIT
  { printf '%s' "$limit" > "$group/memory.limit_in_bytes" && printf '%s' "$service_pid" > "$group/cgroup.procs"; } \
    2>/dev/null && figure "memory cgroup (v1)" "$limit" || figure "memory cgroup" "none (not writable): resident size only"
}
confine

fresh_find() {
  local begin end status
  begin=$(date +%s.%N)
  findscu -to 10 -ta 10 -td 10 -W -aec RERAZ -aet FRESH -k PatientName= -k PatientID=P00001 \
    127.0.0.1 "$dicom_port" >/dev/null 2>&1
  status=$?
  end=$(date +%s.%N)
  echo "exit $status in $(echo "$end - $begin" | bc)"
}

sleep 1
figure "resident size at rest (MiB)" "$(resident_mib)"
for count in 256 1024; do
  echo "$count unread universal C-FINDs from eight addresses:"
  coproc UNREAD { /usr/bin/python3 "$client" unread "$dicom_port" "$count" "$strangers"; }
  read -r outcome <&"${UNREAD[0]}"
  figure "  peers" "$outcome"
  figure "  resident size while they wait (MiB)" "$(resident_mib)"
  figure "  database descriptors while they wait" "$(database_descriptors)"
  figure "  fresh C-FIND (findscu)" "$(fresh_find)"
  exec {UNREAD[1]}>&-
  wait "$UNREAD_PID" 2>/dev/null
  sleep 10
  figure "  resident size 10 s after they went (MiB)" "$(resident_mib)"
  figure "  database descriptors 10 s after they went" "$(database_descriptors)"
done

echo "five waves of 300 unread C-FINDs while a modality searches every 0.5 s:"
( while kill -0 "$service_pid" 2>/dev/null; do
    findscu -to 10 -ta 10 -td 10 -W -aec RERAZ -aet MODALITY -k PatientName= -k PatientID=P00002 \
      127.0.0.1 "$dicom_port" >/dev/null 2>&1 || echo failed >> "$work/modality.txt"
    echo served >> "$work/modality.txt"
    sleep 0.5
  done ) &
started+=("$!")
for wave in 1 2 3 4 5; do
  coproc UNREAD { /usr/bin/python3 "$client" unread "$dicom_port" 300 "$strangers"; }
  read -r outcome <&"${UNREAD[0]}"
  sleep 5
  exec {UNREAD[1]}>&-
  wait "$UNREAD_PID" 2>/dev/null
  sleep 10
  figure "  wave $wave ($outcome): descriptors, resident MiB after it" \
    "$(database_descriptors), $(resident_mib)"
done
figure "  modality's C-FINDs: served, failed" \
  "$(grep -c served "$work/modality.txt"), $(grep -c failed "$work/modality.txt")"
figure "peak resident size (MiB)" "$(($(status_kib "$service_pid" VmHWM) / 1024))"
figure "the service lived" "$(kill -0 "$service_pid" 2>/dev/null && echo yes || echo no)"
