#!/usr/bin/env bash
# Whether a fresh modality and sender get in while strangers fill the connection table, and whether
# the caps count only what is open on the wire: the service program on real files, under the
# descriptor limit systemd gives without the unit's LimitNOFILE (1,024) unless LIMIT says another.
# Prints:
# - strangers holding 6,025 silent connections from 241 addresses, half to each port, each opened
#   again as soon as the service closes it (at a limit of 20,000), and then 3,000 from 120
#   addresses at 1,024: a modality on 127.0.0.2 (association, C-ECHO, C-FIND, release every 0.5 s)
#   and an HL7 sender on 127.0.0.3 (an order a second), how many of each were served and how long
#   the longest took, and how often the strangers had to open a connection again;
# - eight clients on 127.0.0.1 making association, C-ECHO, release back to back for 20 s: the
#   attempts and how many were closed before their A-ASSOCIATE-AC;
# - 150 and 200 modalities behind one address (127.0.0.4) at once, at 1,024 and at 1,696: how many
#   were served and how many closed;
# - whether the service lived through it all.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/connection_table.sh [build folder]
set -uo pipefail
build=$(realpath "${1:-build/run}")
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
client="$top/tests/benchmarks/connection_table_client.py"
. "$top/tests/benchmarks/benchmark_processes.sh"
figure() { printf '%-72s %s\n' "$1" "$2"; }

strangers_beside_peers() {
  local limit=$1 addresses=$2 per_address=$3
  echo "$((addresses * per_address)) silent connections from $addresses addresses, reopened as they close, at a limit of $limit:"
  start_limited "$limit" "strangers-$limit"
  peers_beside_strangers strangers "$dicom_port" "$hl7_port" "$addresses" "$per_address"
}

strangers_beside_peers 20000 241 25
strangers_beside_peers 1024 120 25

echo "eight clients on 127.0.0.1, association + C-ECHO + release back to back, 20 s, at a limit of ${LIMIT:-1024}:"
start_limited "${LIMIT:-1024}" backtoback
figure "  outcome" "$(/usr/bin/python3 "$client" backtoback "$dicom_port" 127.0.0.1 8 20)"
figure "  journal lines of connections closed at once" "$(grep -c 'closed by the service at once' "$data/stderr.txt")"
alive
stop_service

for limit in 1024 1696; do
  for count in 150 200; do
    start_limited "$limit" "burst-$limit-$count"
    figure "$count modalities behind 127.0.0.4 at once, at a limit of $limit" \
      "$(/usr/bin/python3 "$client" burst "$dicom_port" 127.0.0.4 "$count")"
    alive
    stop_service
  done
done
