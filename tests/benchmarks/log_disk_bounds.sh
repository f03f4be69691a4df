#!/usr/bin/env bash
# What strangers make the service write to disk: the service program on real files, a worklist of
# ROWS (default 19,000) rows and strangers on 127.0.0.1 whose every-row C-FINDs read a few responses
# and reset. Prints:
# - WAVES (default 3) waves of COUNT (default 200) such C-FINDs at once: per wave and in all, the
#   bytes the log tree (".Log Files": the association texts and Service.log) grew by, the largest
#   association text, and what the service had written to the disk (/proc/<pid>/io write_bytes,
#   less what was truncated before it was written back);
# - one wave of 20 every-row C-FINDs read whole and released: the largest association text, which
#   stops at its bound;
# - where a file system can be mounted (root): the same on a tmpfs of 1,200 MiB whose free space a
#   filler brings below the log reserve (1,024 MiB): the log tree's growth in the wave, an order
#   answered meanwhile, a fresh findscu, the journal's lines, and once the filler goes, whether an
#   association's text is written again;
# - 150 modalities, each its own AE title, that read their whole C-FIND answer (0 to 1,000 rows)
#   and reset: how many of their Service.log rows say they did not take responses;
# - where a file system can be mounted: JUNK (default 100) HL7 messages of no order, 16,000 KiB
#   each, on a tmpfs of 1,400 MiB: the seconds, their answers, the log tree's growth, and an order's
#   answer after them;
# - whether the services lived through it all.
# Run by hand on a release build; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/log_disk_bounds.sh [build folder]
set -uo pipefail
build=$(realpath "${1:-build/run}")
top=$(cd "$(dirname "$0")/../.." && pwd)
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
client="$top/tests/benchmarks/reset_finds_client.py"
orders="$top/tests/benchmarks/request_bounds_client.py"
. "$top/tests/benchmarks/benchmark_processes.sh"
rows=${ROWS:-19000}
figure() { printf '%-66s %s\n' "$1" "$2"; }
tree_bytes() { du -sb "$data/.Log Files" | cut -f1; }
largest_text() { find "$data/.Log Files" -name '* - Service *.txt' -printf '%s\n' | sort -n | tail -1; }
texts() { find "$data/.Log Files" -name '* - Service *.txt' | wc -l; }
written() { awk '$1 == "write_bytes:" { w = $2 } $1 == "cancelled_write_bytes:" { c = $2 } END { print w - c }' "/proc/$service_pid/io"; }
# Waits until the service has written the rows of the associations that ended: until their count
# has stood still for two seconds.
settled() {
  local last=-1 now
  while now=$(sqlite3 "$data/.Log Files/Service.log" 'SELECT count(*) FROM SERVICE' 2>/dev/null) &&
    [ "$now" != "$last" ]; do last=$now; sleep 2; done
}

mkdir -p "$work/service"
make_worklist "$work/service/WorklistDB.db" "$rows"
start_service service
figure "worklist rows" "$rows"

total_tree=0 total_written=0
for wave in $(seq "${WAVES:-3}"); do
  tree=$(tree_bytes) wrote=$(written)
  figure "wave $wave: ${COUNT:-200} every-row C-FINDs read 3 PDUs and reset" \
    "$(/usr/bin/python3 "$client" wave "$dicom_port" "${COUNT:-200}" 3)"
  settled
  grown=$(($(tree_bytes) - tree)) disk=$(($(written) - wrote))
  total_tree=$((total_tree + grown)) total_written=$((total_written + disk))
  figure "  log tree grew by (bytes)" "$grown"
  figure "  the service wrote to the disk (bytes)" "$disk"
done
figure "all waves: log tree grew by (bytes)" "$total_tree"
figure "all waves: the service wrote to the disk (bytes)" "$total_written"
figure "largest association text of the reset C-FINDs (bytes)" "$(largest_text)"

figure "20 every-row C-FINDs read whole and released" "$(/usr/bin/python3 "$client" wave "$dicom_port" 20 all)"
settled
figure "  largest association text (bytes)" "$(largest_text)"
figure "150 modalities read their whole answer (0 to 1,000 rows), reset" \
  "$(/usr/bin/python3 "$client" modalities "$dicom_port" 150)"
settled
figure "  their rows saying responses were not taken" \
  "$(sqlite3 -cmd '.timeout 30000' "$data/.Log Files/Service.log" "SELECT count(*) FROM SERVICE WHERE PEER_AE_TITLE LIKE 'MOD%'
     AND SERVICE_MESSAGE LIKE '%not taken by the peer%'")"
if kill -0 "$service_pid" 2>/dev/null; then figure "service" "alive"; else figure "service" "DEAD"; fi

mkdir -p "$work/junk"
if mount -t tmpfs -o size=1400m,mode=0700 tmpfs "$work/junk" 2>/dev/null; then
  trap 'for pid in "${started[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null; done; umount -l "$work/junk"; cleanup' EXIT
  echo "junk HL7 messages on a tmpfs of 1,400 MiB:"
  make_worklist "$work/junk/WorklistDB.db" 10
  start_service junk
  settled
  tree=$(tree_bytes)
  figure "  ${JUNK:-100} messages of 16,000 KiB, no order: s, answers" \
    "$(/usr/bin/python3 "$client" junk "$hl7_port" "${JUNK:-100}" 16000)"
  figure "  log tree grew by (MiB)" "$((($(tree_bytes) - tree) >> 20))"
  figure "  free space of the volume (MiB)" "$(($(stat -f -c '%a * %S' "$work/junk" | bc) >> 20))"
  figure "  an order then: s, answer" "$(/usr/bin/python3 "$orders" order "$hl7_port" 127.0.0.1)"
  figure "  journal lines: orders answered AE for want of disk" "$(grep -c 'for want of disk' "$data/stderr.txt")"
  if kill -0 "$service_pid" 2>/dev/null; then figure "  service" "alive"; else figure "  service" "DEAD"; fi
  kill -9 "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null
  umount -l "$work/junk"
  trap cleanup EXIT
fi

mkdir -p "$work/reserve"
if mount -t tmpfs -o size=1200m,mode=0700 tmpfs "$work/reserve" 2>/dev/null; then
  cleanup_reserve() {
    for pid in "${started[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null; done
    umount -l "$work/reserve"
    cleanup
  }
  trap cleanup_reserve EXIT
  echo "below the log reserve (a tmpfs of 1,200 MiB, a filler leaving some 880 MiB):"
  make_worklist "$work/reserve/WorklistDB.db" "$rows"
  start_service reserve
  head -c $((300 * 1024 * 1024)) /dev/zero > "$work/reserve/filler"
  settled  # the start's probe of the port is an association too
  figure "  free space of the volume (MiB)" "$(($(stat -f -c '%a * %S' "$work/reserve" | bc) >> 20))"
  tree=$(tree_bytes) before=$(texts)
  figure "  ${COUNT:-200} every-row C-FINDs read 3 PDUs and reset" \
    "$(/usr/bin/python3 "$client" wave "$dicom_port" "${COUNT:-200}" 3)"
  figure "  an order meanwhile from 127.0.0.3: s, answer" "$(/usr/bin/python3 "$orders" order "$hl7_port" 127.0.0.3)"
  findscu -W -aec RERAZ -aet FRESH -k PatientName= -k PatientID=P00001 127.0.0.1 "$dicom_port" >"$work/find.txt" 2>&1
  figure "  fresh findscu: exit, responses" "$? $(grep -c 'Find Response:' "$work/find.txt")"
  settled
  figure "  log tree grew by (bytes; Service.log's rows alone)" "$(($(tree_bytes) - tree))"
  figure "  association texts written" "$(($(texts) - before))"
  rm "$work/reserve/filler"
  echoscu -aec RERAZ 127.0.0.1 "$dicom_port"
  settled
  figure "  after the filler went: association texts written" "$(($(texts) - before))"
  figure "  journal lines: the spell began, ended" \
    "$(grep -c 'association logs are not written until' "$data/stderr.txt"), $(grep -c 'association logs are written again' "$data/stderr.txt")"
  if kill -0 "$service_pid" 2>/dev/null; then figure "  service" "alive"; else figure "  service" "DEAD"; fi
else
  figure "below the log reserve" "skipped: no file system can be mounted here"
fi
