#!/usr/bin/env bash
# A site's peak while the log's disk is slow: the service program on real files, its ".Log Files"
# on a slow disk (slow_disk_shim.c under LD_PRELOAD: each write, sync and create there takes
# WRITE_MS, SYNC_MS and CREATE_MS, default 8, 40 and 8, one at a time as on one disk), and for
# SECONDS (default 120) a wave of MODALITIES (default 100) modalities every 30 s, each from an
# address and with an AE title of its own (C-ECHO and a C-FIND of its station), beside ORDERS
# (default 20) orders a second over MLLP. For each build given (default build/run), prints:
# - the seconds from each A-ASSOCIATE-RQ to its A-ASSOCIATE-AC (p50, p99, max), how many waited
#   over 1 s and over 5 s, the modalities served whole and the orders answered AA;
# - the most threads the service ran, and once it has caught up, its Service.log rows and
#   association text files beside the associations, and what its journal says it left out.
# Run by hand on release builds; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/slow_log_disk.sh [build folder ...]
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/run)
. "$top/tests/benchmarks/benchmark_processes.sh"
client="$top/tests/benchmarks/slow_log_disk_client.py"
seconds=${SECONDS_RUN:-120} modalities=${MODALITIES:-100} orders=${ORDERS:-20}
cc -shared -fPIC -O2 -o "$work/slow_disk_shim.so" "$top/tests/benchmarks/slow_disk_shim.c" -ldl -lpthread ||
  { echo "the shim does not build"; exit 1; }

texts() { find "$data/.Log Files" -name '* - Service *.txt' | wc -l; }
rows() { sqlite3 -cmd '.timeout 10000' "$data/.Log Files/Service.log" 'SELECT count(*) FROM SERVICE' 2>/dev/null || echo 0; }
# Waits until the rows and the text files have stood still for five seconds.
settled() {
  local last=-1 now
  while now="$(rows) $(texts)" && [ "$now" != "$last" ]; do last=$now; sleep 5; done
}

run=0
for build in "${builds[@]}"; do
  service_program="$(realpath "$build")/bin/RerazWorklistService"
  [ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; continue; }
  run=$((run + 1))
  echo "$build: .Log Files writes, syncs and creates take ${WRITE_MS:-8}, ${SYNC_MS:-40} and ${CREATE_MS:-8} ms"
  mkdir -p "$work/run$run/.Log Files"
  make_worklist "$work/run$run/WorklistDB.db" 2000
  export SLOW_DISK_DIR="$work/run$run/.Log Files" SLOW_DISK_WRITE_MS=${WRITE_MS:-8}
  export SLOW_DISK_SYNC_MS=${SYNC_MS:-40} SLOW_DISK_CREATE_MS=${CREATE_MS:-8}
  LD_PRELOAD="$work/slow_disk_shim.so" start_service "run$run"
  unset LD_PRELOAD
  settled  # the start's probe of the port is an association too
  before_rows=$(rows) before_texts=$(texts)
  most_threads=0
  ( while kill -0 "$service_pid" 2>/dev/null; do
      awk '$1 == "Threads:" { print $2 }' "/proc/$service_pid/status"; sleep 0.5
    done > "$work/threads$run.txt" ) &
  watcher=$!
  figure "  ${modalities} modalities every 30 s and ${orders} orders/s for ${seconds} s" ""
  /usr/bin/python3 "$client" peak "$dicom_port" "$hl7_port" "$seconds" "$modalities" 30 "$orders" |
    sed 's/; /\n  /g; s/^/  /'
  settled
  kill "$watcher" 2>/dev/null
  most_threads=$(sort -n "$work/threads$run.txt" | tail -1)
  figure "  most threads of the service" "$most_threads"
  figure "  Service.log rows of the associations" "$(($(rows) - before_rows))"
  figure "  association text files" "$(($(texts) - before_texts))"
  figure "  journal: lines saying logs were left out" \
    "$(grep -c 'were cut to their first lines' "$data/stderr.txt")"
  if kill -0 "$service_pid" 2>/dev/null; then figure "  service" "alive"; else figure "  service" "DEAD"; fi
  { kill -9 "$service_pid" && wait "$service_pid"; } 2>/dev/null
done
