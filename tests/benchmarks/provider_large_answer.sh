#!/usr/bin/env bash
# The provider on a large answer: one C-FIND without matching keys that every row answers, from
# dcmtk's findscu, against the service program and against dcmtk's wlmscpfs on the same items, for
# 10,000 and 50,000 items by default. For each server: findscu's time, and the server's RSS before
# the query, its peak during it and its RSS a few seconds after. Run by hand on a release build.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService
#   tests/benchmarks/provider_large_answer.sh [build folder] [runs] [item counts...]
#
# Needs sqlite3, dcmtk and Debian's python3-pydicom.
set -uo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-3}
shift 2 || shift $#
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 50000)
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
. "$top/tests/benchmarks/benchmark_processes.sh"

kb_of() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
# One universal query of the server `pid` on `port`: "seconds s | RSS before / peak / after MB".
query() {
  local pid=$1 port=$2 aet=$3 before begin end peak status
  sleep 1
  echo 5 >"/proc/$pid/clear_refs"  # the peak from now on
  before=$(kb_of "$pid" VmRSS)
  begin=$(date +%s.%N)
  findscu -W -aet BENCH -aec "$aet" -k PatientName -k PatientID -k PatientBirthDate -k PatientSex \
    -k AccessionNumber -k StudyInstanceUID -k RequestedProcedureID -k RequestedProcedureDescription \
    -k "ScheduledProcedureStepSequence[0].Modality" \
    -k "ScheduledProcedureStepSequence[0].ScheduledStationAETitle" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate" 127.0.0.1 "$port" \
    >/dev/null 2>&1
  status=$?
  end=$(date +%s.%N)
  peak=$(kb_of "$pid" VmHWM)
  sleep 3
  printf '%6.2f s | RSS %4d / %4d / %4d MB%s' "$(echo "$end - $begin" | bc)" $((before / 1024)) \
    $((peak / 1024)) $(($(kb_of "$pid" VmRSS) / 1024)) "$([ $status = 0 ] || echo " (findscu exit $status)")"
}
figure() { printf '%-40s %s\n' "$1" "$2"; }

echo "== machine: $(nproc) cores; $(date -u +%FT%TZ); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== findscu time | server RSS before the query / peak during it / 3 s after"
for count in "${counts[@]}"; do
  data="$work/service$count"
  mkdir -p "$data/etc/Corvane"
  make_worklist "$data/WorklistDB.db" "$count"
  port=$(free_port)
  printf '[Settings]\nDICOM AE Title=RERAZ\nDICOM Port=%s\nHL7 Port=%s\nDatabase File=%s\n' \
    "$port" "$(free_port)" "$data/WorklistDB.db" >"$data/etc/Corvane/RerazWorklistService.conf"
  mkdir -p "$data/.Log Files"
  sqlite3 "$data/.Log Files/Service.log" <"$top/resources/ServiceLogTemplate.sql"
  RERAZ_MACHINE_CONFIG_DIR="$data/etc" "$service_program" 2>"$data/stderr.txt" &
  service_pid=$!
  started+=("$service_pid")
  wait_port "$port" || { echo "the service did not start"; cat "$data/stderr.txt"; exit 1; }
  for run in $(seq "$runs"); do figure "$count items, the service program, run $run" "$(query "$service_pid" "$port" RERAZ)"; done
  figure "  its Service.log row, its text file (bytes)" \
    "$(sqlite3 "$data/.Log Files/Service.log" 'SELECT max(length(CAST(SERVICE_MESSAGE AS BLOB))) FROM SERVICE'), $(find "$data/.Log Files" -name '*.txt' -printf '%s\n' | sort -n | tail -1)"
  kill -TERM "$service_pid"; wait "$service_pid" 2>/dev/null

  # wlmscpfs on the same items as worklist files.
  worklist_files "$work/wlm$count/WORKLIST" "$count"
  port=$(free_port)
  TCP_NODELAY=1 wlmscpfs -dfp "$work/wlm$count" "$port" >/dev/null 2>&1 &
  wlm_pid=$!
  started+=("$wlm_pid")
  wait_port "$port"
  for run in $(seq "$runs"); do figure "$count items, dcmtk wlmscpfs, run $run" "$(query "$wlm_pid" "$port" WORKLIST)"; done
  kill -TERM "$wlm_pid"; wait "$wlm_pid" 2>/dev/null
  rm -rf "$work/wlm$count" "$data"
done
