#!/usr/bin/env bash
# An integration engine's document orders beside the budget of what is being received, for one or
# more builds of the service program (each a folder holding bin/RerazWorklistService), RUNS times
# each (default 3), each run on a fresh service and worklist:
# - 32 kept connections from one address, all at once, each an order carrying an 8 MiB document,
#   then three orders of 2 KB (an engine draining its queue after an outage);
# - 8 connections, all at once, each one order of 15 MiB;
# - strangers on four addresses holding the whole budget in open frames of 16 MiB, and a sender on
#   a fifth address with orders of 2 KB, 1 MiB and 8 MiB.
# A connection closed without an answer is opened again and its order resent at once, up to 5
# times. Prints, per build and run, the orders answered AA at the first try and after resending,
# those never answered, and how many of them are not stored.
# Run by hand on release builds; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/engine_documents.sh build/run PREVIOUS_RELEASE_BUILD_FOLDER
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
client="$top/tests/benchmarks/engine_documents_client.py"
. "$top/tests/benchmarks/benchmark_processes.sh"

# One run of the engine's orders: CONNECTIONS DOCUMENT SMALL, on a service of its own.
run() {
  local name=$1 connections=$2 document=$3 small=$4
  mkdir -p "$work/$name"
  make_worklist "$work/$name/WorklistDB.db" 0
  start_service "$name"
  local outcome stored
  outcome=$(/usr/bin/python3 "$client" "$hl7_port" "$connections" "$document" "$small" 5 1)
  stored=$(sqlite3 "$data/WorklistDB.db" "SELECT COUNT(DISTINCT PATIENT_ID) FROM WORKLIST WHERE PATIENT_ID LIKE 'ENG%'")
  figure "  $connections x ($document MiB + $small x 2 KB): $outcome" "not stored $((connections * (1 + small) - stored))"
  kill -9 "$service_pid" && wait "$service_pid" 2>/dev/null
}

for build in "${@:-build/run}"; do
  service_program=$(realpath "$build")/bin/RerazWorklistService
  [ -x "$service_program" ] || { echo "missing $service_program"; exit 1; }
  echo "$service_program:"
  for i in $(seq "${RUNS:-3}"); do
    run "engine-$i-$$-$RANDOM" 32 8 3
    run "large-$i-$$-$RANDOM" 8 15 0
    local_name="beside-$i-$$-$RANDOM"
    mkdir -p "$work/$local_name"
    make_worklist "$work/$local_name/WorklistDB.db" 0
    start_service "$local_name"
    figure "  beside 256 MiB of strangers' open frames" "$(/usr/bin/python3 "$client" beside "$hl7_port")"
    kill -9 "$service_pid" && wait "$service_pid" 2>/dev/null
  done
done
