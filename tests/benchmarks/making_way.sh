#!/usr/bin/env bash
# Who a full connection table makes room from, and what unread answers cost: the service program on
# real files, each part under a hard descriptor limit of its own. Prints:
# - 20 addresses x 256 kept HL7 connections past their set-up (each has sent the empty frame 0B 1C 0D,
#   and sends it again every 45 s; opened again when closed) at a limit of 20,000: a modality on
#   127.0.0.2 (association, C-ECHO, C-FIND, release every 0.5 s) and a sender on 127.0.0.3 (an
#   order a second) for 30 s, how many of each were served and the longest one took;
# - 40 modality loops behind 127.0.0.4 beside 300 silent connections from 250 addresses, each opened
#   again as soon as the service closes it, at a limit of 1,024 for 30 s: the attempts, how many
#   failed, and how many of the modalities' connections the journal says were pushed out;
# - 300 modalities behind 127.0.0.5 at once at a hard limit of 1,696, four times: how many were served;
# - 19 addresses x 256 associations each asking for every row of 20,000 and reading nothing (a
#   16 KiB receive buffer) at a limit of 20,000, the service in a memory cgroup of MEMORY (default 3G)
#   where one can be made: how many were answered, the service's resident size and the kernel's TCP
#   memory while they wait, a fresh C-FIND, and whether the service lived.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/making_way.sh [build folder]
set -uo pipefail
build=$(realpath "${1:-build/run}")
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
client="$top/tests/benchmarks/connection_table_client.py"
unread_client="$top/tests/benchmarks/search_bounds_client.py"
. "$top/tests/benchmarks/benchmark_processes.sh"
ulimit -n "$(ulimit -Hn)"
export INDEXED=1

resident_mib() { local kib; kib=$(status_kib "$service_pid" "$1" 2>/dev/null); echo $((${kib:-0} / 1024)); }
tcp_memory_mib() { awk '$1 == "TCP:" { for (i = 2; i < NF; i++) if ($i == "mem") print int($(i + 1) * 4 / 1024) }' /proc/net/sockstat; }

echo "20 x 256 kept HL7 connections past their set-up at a limit of 20,000:"
start_limited 20000 kept 20
# Past the first seconds in which none of theirs makes way.
SETTLE=6 peers_beside_strangers kept "$hl7_port" 20 256

echo "40 modality loops behind 127.0.0.4 beside 300 silent connections from 250 addresses at a limit of 1,024:"
start_limited 1024 loops 20
coproc STRANGERS { /usr/bin/python3 "$client" strangers "$dicom_port" "$dicom_port" 250 1 50; }
read -r ready <&"${STRANGERS[0]}"
figure "  modalities, 30 s" "$(/usr/bin/python3 "$client" loops "$dicom_port" 127.0.0.4 40 30)"
exec {STRANGERS[1]}>&-
read -r reopened <&"${STRANGERS[0]}"
wait "$STRANGERS_PID" 2>/dev/null
figure "  connections the strangers opened again" "$reopened"
figure "  of theirs pushed out (journal)" \
  "$(grep -c -e 'from 127.0.0.4 was closed by the service to make way' -e 'from 127.0.0.4 made way' \
       -e 'from 127.0.0.4 ended without an A-ASSOCIATE-RQ' "$data/stderr.txt")"
alive
stop_service

for run in 1 2 3 4; do
  start_limited 1696 "burst-$run" 20
  figure "300 modalities behind 127.0.0.5 at once at 1,696, run $run" \
    "$(/usr/bin/python3 "$client" burst "$dicom_port" 127.0.0.5 300)"
  stop_service
done

echo "19 x 256 unread universal C-FINDs on 20,000 rows at a limit of 20,000:"
start_limited 20000 unread 20000
group=/sys/fs/cgroup/memory/reraz-making-way-$$
if mkdir "$group" 2>/dev/null && printf '%s' "${MEMORY:-3G}" > "$group/memory.limit_in_bytes" &&
   printf '%s' "$service_pid" > "$group/cgroup.procs"; then
  figure "  memory cgroup (v1)" "${MEMORY:-3G}"
  trap 'cleanup; rmdir "'"$group"'" 2>/dev/null' EXIT
else
  figure "  memory cgroup" "none (not writable): resident size only"
fi
tcp_before=$(tcp_memory_mib)
addresses=$(for n in $(seq 1 19); do printf '127.0.2.%d,' "$n"; done)
coproc UNREAD { /usr/bin/python3 "$unread_client" unread "$dicom_port" 4864 "${addresses%,}"; }
read -r outcome <&"${UNREAD[0]}"
figure "  peers" "$outcome"
sleep 5
figure "  service resident size while they wait (MiB)" "$(resident_mib VmRSS)"
figure "  the kernel's TCP memory while they wait (MiB, before $tcp_before)" "$(tcp_memory_mib)"
[ -r "$group/memory.max_usage_in_bytes" ] &&
  figure "  the cgroup's peak (MiB)" "$(($(cat "$group/memory.max_usage_in_bytes") / 1048576))"
begin=$(date +%s.%N)
findscu -to 30 -ta 30 -td 30 -W -aec RERAZ -aet FRESH -k PatientName= -k PatientID=P00001 \
  127.0.0.1 "$dicom_port" >/dev/null 2>&1
figure "  fresh C-FIND (findscu)" "exit $? in $(echo "$(date +%s.%N) - $begin" | bc) s"
exec {UNREAD[1]}>&-
wait "$UNREAD_PID" 2>/dev/null
figure "  peak resident size (MiB)" "$(resident_mib VmHWM)"
alive
stop_service
