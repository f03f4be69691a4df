#!/usr/bin/env bash
# What one C-FIND's identifier costs the service: one row matches, and the request holds k empty
# return keys, at the top level or inside the Scheduled Procedure Step item, for k = 10,000, 20,000,
# 40,000 and 80,000 by default. For each: the service's CPU time over the association (user and
# system, from /proc), the time to its final answer, and a C-ECHO sent on another association while
# the C-FIND is served. The cost should grow in proportion to k: 80k at most about 4 times 20k.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService
#   tests/benchmarks/provider_request_cost.sh [build folder] [counts...]
#
# Needs sqlite3 and Debian's python3-pydicom.
set -uo pipefail
build=$(realpath "${1:-build/release}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 20000 40000 80000)
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
. "$top/tests/benchmarks/benchmark_processes.sh"

mkdir -p "$work/service"
make_worklist "$work/service/WorklistDB.db" 1
start_service service
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$service_pid/stat"; }

echo "== machine: $(nproc) cores; $(date -u +%FT%TZ); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for place in top item; do
  for count in "${counts[@]}"; do
    before=$(cpu_ticks)
    result=$(/usr/bin/python3 "$top/tests/benchmarks/request_cost_client.py" "$dicom_port" "$count" "$place" 2>&1)
    after=$(cpu_ticks)
    printf '%-5s %6d keys: server CPU %6.2f s | %s\n' "$place" "$count" \
      "$(echo "($after - $before) / $ticks" | bc -l)" "$result"
  done
done
