#!/usr/bin/env bash
# The server under load, as a site would run it: the service program on real files, driven by the
# load client from 8 threads over loopback, beside dcmtk's wlmscpfs, Orthanc with its worklist
# plugin (when installed) and a do-nothing server that gives this machine's ceiling. Run by hand on
# a release build; it prints every figure in one run and leaves nothing behind.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService provider_throughput
#   tests/benchmarks/provider_throughput.sh [build folder] [seconds per figure] [rows]
#
# The worklist of `rows` rows is made the way a site's existing file is: the template and the
# upgrade's column statements, no index (INDEXED=1: with resources/WorklistIndexes.sql too). The
# peers serve 10,000 items as worklist files (they read every file for every query). Needs sqlite3, dcmtk and Debian's python3-pydicom.
set -uo pipefail
build=$(realpath "${1:-build/release}")
seconds=${2:-5}
rows=${3:-100000}
peer_items=10000
threads=8
top=$(cd "$(dirname "$0")/../.." && pwd)
client="$build/tests/benchmarks/provider_throughput"
service_program="$build/bin/RerazWorklistService"
for program in "$client" "$service_program"; do
  [ -x "$program" ] || { echo "missing $program: build the release targets first"; exit 1; }
done
. "$top/tests/benchmarks/benchmark_processes.sh"
rss_mb() { awk '/VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
rows_of() { sqlite3 -cmd ".timeout 30000" "$1" "SELECT count(*) FROM $2"; }
figure() { printf '%-58s %s\n' "$1" "$2"; }


# SIGTERM and the time until the process has gone (at most 30 s, then SIGKILL).
stop_service() {
  local begin end status
  begin=$(date +%s.%N)
  kill -TERM "$service_pid"
  for _ in $(seq 300); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$service_pid" 2>/dev/null; then
    kill -9 "$service_pid"; wait "$service_pid" 2>/dev/null
    figure "$1" "not stopped after 30 s (killed)"
    return
  fi
  wait "$service_pid"; status=$?
  end=$(date +%s.%N)
  figure "$1" "$(printf '%.1f s, exit %d' "$(echo "$end - $begin" | bc)" "$status")"
}

# Runs the client; prints its line under a label and keeps it in $last.
run() {
  local label=$1; shift
  last=$("$client" "$@")
  figure "$label" "$last"
}
count_of() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" <<<"$last"; }

# Figures from a busy machine say little: the load average stands beside them, at the start and the end.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== machine: $(nproc) cores; $threads client threads; $seconds s per figure; $(date -u +%FT%TZ); load average $(load_average)"

echo "== this server: the service program, $rows rows made $([ "${INDEXED:-0}" = 1 ] && echo with || echo without) indexes"
mkdir -p "$work/full"
make_worklist "$work/full/WorklistDB.db" "$rows"
start_service full
sleep 1
run "one association, 5,000 one-patient C-FINDs" stream "$dicom_port" 5000 P04242
run "new association + C-ECHO + release, $threads threads" echo "$dicom_port" "$threads" "$seconds"
run "association + one-patient C-FIND + release, $threads threads" find "$dicom_port" "$threads" "$seconds" P04242
run "association + leading-* one-patient C-FIND + release, $threads threads" find "$dicom_port" "$threads" "$seconds" '*04242'
before=$(rows_of "$data/WorklistDB.db" WORKLIST)
run "HL7 orders with AA, 1 sender, $rows rows" hl7 "$hl7_port" 1 "$seconds" 1000000
acked=$(count_of done)
run "HL7 orders with AA, $threads senders, $rows rows" hl7 "$hl7_port" "$threads" "$seconds" 2000000
acked=$((acked + $(count_of done)))
figure "  orders acknowledged / new WORKLIST rows" "$acked / $(($(rows_of "$data/WorklistDB.db" WORKLIST) - before))"
sleep 2
stop_service "  stop (SIGTERM)"

echo "== this server: empty worklist, then a burst of echo associations and a stop"
mkdir -p "$work/empty"
make_worklist "$work/empty/WorklistDB.db" 0
start_service empty
run "HL7 orders with AA, 1 sender, empty table" hl7 "$hl7_port" 1 "$seconds" 1000000
acked=$(count_of done)
run "HL7 orders with AA, $threads senders, empty table" hl7 "$hl7_port" "$threads" "$seconds" 2000000
acked=$((acked + $(count_of done)))
figure "  orders acknowledged / WORKLIST rows" "$acked / $(rows_of "$data/WorklistDB.db" WORKLIST)"
sleep 2
service_log="$data/.Log Files/Service.log"
rows_before=$(rows_of "$service_log" SERVICE)
rss_before=$(rss_mb "$service_pid")
run "burst: echo associations, $threads threads" echo "$dicom_port" "$threads" "$seconds"
burst=$(($(count_of done) + $(count_of failed)))
rss_end=$(rss_mb "$service_pid")
stored_end=$(($(rows_of "$service_log" SERVICE) - rows_before))
sleep 5
stored_later=$(($(rows_of "$service_log" SERVICE) - rows_before))
figure "  SERVICE rows stored at the burst's end / 5 s later" "$stored_end / $stored_later of $burst"
figure "  SERVICE rows stored per second (burst + 5 s)" "$(echo "$stored_later / ($seconds + 5)" | bc)"
figure "  RSS before / at the burst's end / 5 s later (MB)" "$rss_before / $rss_end / $(rss_mb "$service_pid")"
run "burst again: echo associations, $threads threads" echo "$dicom_port" "$threads" "$seconds"
burst=$((burst + $(count_of done) + $(count_of failed)))
stop_service "  stop right after it (SIGTERM)"
figure "  associations of both bursts without a SERVICE row" "$((burst - ($(rows_of "$service_log" SERVICE) - rows_before))) of $burst"

echo "== items for the peers: $peer_items worklist files"
items="$work/items/RERAZ"
worklist_files "$items" "$peer_items"

echo "== dcmtk wlmscpfs (TCP_NODELAY=1), $peer_items items"
port=$(free_port)
TCP_NODELAY=1 wlmscpfs -dfp "$work/items" "$port" >/dev/null 2>&1 &
started+=($!)
wait_port "$port"
run "new association + C-ECHO + release, $threads threads" echo "$port" "$threads" "$seconds"
run "association + one-patient C-FIND + release, $threads threads" find "$port" "$threads" "$seconds" P04242

orthanc_plugin=/usr/share/orthanc/plugins/libModalityWorklists.so
if command -v Orthanc >/dev/null && [ -e "$orthanc_plugin" ]; then
  echo "== Orthanc $(Orthanc --version 2>/dev/null | head -1 | awk '{print $NF}') with its worklist plugin, $peer_items items"
  port=$(free_port)
  mkdir -p "$work/orthanc"
  cat > "$work/orthanc/orthanc.json" <<JSON
{ "Name": "bench", "StorageDirectory": "$work/orthanc/storage", "IndexDirectory": "$work/orthanc/index",
  "HttpServerEnabled": false, "DicomPort": $port, "DicomAet": "RERAZ",
  "DicomAlwaysAllowFindWorklist": true, "Plugins": ["$orthanc_plugin"],
  "Worklists": { "Enable": true, "Database": "$items" } }
JSON
  TCP_NODELAY=1 Orthanc "$work/orthanc/orthanc.json" >"$work/orthanc/log.txt" 2>&1 &
  started+=($!)
  if wait_port "$port"; then
    run "new association + C-ECHO + release, $threads threads" echo "$port" "$threads" "$seconds"
    run "association + one-patient C-FIND + release, $threads threads" find "$port" "$threads" "$seconds" P04242
  else
    echo "Orthanc did not start:"; tail -5 "$work/orthanc/log.txt"
  fi
else
  echo "== Orthanc: not installed (apt-get install orthanc)"
fi

echo "== do-nothing server (fixed answers, nothing kept)"
port=$(free_port)
"$client" null "$port" &
started+=($!)
wait_port "$port"
run "new association + C-ECHO + release, $threads threads" echo "$port" "$threads" "$seconds"
echo "== load average at the end: $(load_average)"
