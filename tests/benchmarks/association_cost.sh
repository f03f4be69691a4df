#!/usr/bin/env bash
# What one association costs the service in CPU when it comes alone, as modalities seconds apart
# make them, against what it costs in a stream, and against `openssl s_server` doing a handshake
# and one round trip with the same certificate, key and CA (mutual TLS 1.3, RSA-2048, no
# resumption). The servers take turns, a batch each per round, so that a change in the machine's
# load falls on all of them alike. Then the idle service's CPU per second, and a lone HL7 sender on
# one kept connection against the disk's one-row commit rate measured beside it. Run by hand on a
# release build.
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/release --target RerazWorklistService
#   tests/benchmarks/association_cost.sh [build folder] [rounds] [associations per batch]
#
# Needs openssl, sqlite3 and Debian's python3. The services' folders and the commit file are made
# under TMPDIR (/tmp by default): its file system is the disk measured.
set -uo pipefail
build=$(realpath "${1:-build/release}")
rounds=${2:-10}
batch=${3:-20}
spacing_ms=150
top=$(cd "$(dirname "$0")/../.." && pwd)
here="$top/tests/benchmarks"
service_program="$build/bin/RerazWorklistService"
[ -x "$service_program" ] || { echo "missing $service_program: build the release target first"; exit 1; }
. "$here/benchmark_processes.sh"
figure() { printf '%-62s %s\n' "$1" "$2"; }
# CPU time of a process and all its threads, also the ended ones, in milliseconds.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }

# The certificates: a CA, the server's for 127.0.0.1 and the client's, RSA-2048.
certs="$work/certs"
mkdir -p "$certs"
tls() { openssl "$@" >/dev/null 2>&1 || { echo "openssl $1 failed"; exit 1; }; }
tls req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=BenchCA -keyout "$certs/ca.key" -out "$certs/ca.pem"
for name in server client; do
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth\n' \
    >"$certs/$name.ext"
  tls req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$certs/$name.key" -out "$certs/$name.csr"
  tls x509 -req -in "$certs/$name.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial -days 2 \
    -extfile "$certs/$name.ext" -out "$certs/$name.pem"
done
client_tls=("$certs/ca.pem" "$certs/client.pem" "$certs/client.key")

# Starts the service on a data folder of its own with the extra settings lines given; sets
# service_pid, dicom_port, hl7_port and data. A free port may be taken by another program before the
# service listens on it: the service is then started again on other ports.
start_service() {
  data="$work/$1"
  shift
  mkdir -p "$data/etc/Corvane" "$data/.Log Files"
  { cat "$top/resources/WorklistTemplate.sql"; grep '^ALTER' "$top/resources/WorklistUpgrade.sql"; } |
    sqlite3 "$data/WorklistDB.db"
  sqlite3 "$data/.Log Files/Service.log" <"$top/resources/ServiceLogTemplate.sql"
  for _ in 1 2 3 4 5; do
    dicom_port=$(free_port)
    hl7_port=$(free_port)
    { printf '[Settings]\nDICOM AE Title=RERAZ\nDICOM Port=%s\nHL7 Port=%s\nDatabase File=%s\n' \
        "$dicom_port" "$hl7_port" "$data/WorklistDB.db"; printf '%s\n' "$@"; } >"$data/etc/Corvane/RerazWorklistService.conf"
    RERAZ_MACHINE_CONFIG_DIR="$data/etc" "$service_program" 2>"$data/stderr.txt" &
    service_pid=$!
    started+=("$service_pid")
    wait_port "$dicom_port" && wait_port "$hl7_port" && ! grep -q 'cannot listen' "$data/stderr.txt" && return
    { kill -9 "$service_pid" && wait "$service_pid"; } 2>/dev/null
  done
  echo "the service did not start"
  cat "$data/stderr.txt"
  exit 1
}

echo "== machine: $(nproc) cores; $(date -u +%FT%TZ); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $rounds rounds of a batch of $batch associations per server; alone: one every $spacing_ms ms"
start_service tls "DICOM TLS=1" "TLS Certificate File=$certs/server.pem" "TLS Private Key File=$certs/server.key" \
  "TLS CA File=$certs/ca.pem"
tls_pid=$service_pid tls_port=$dicom_port tls_data=$data
start_service plain
plain_pid=$service_pid plain_port=$dicom_port plain_data=$data
s_server_port=$(free_port)
openssl s_server -quiet -rev -accept "$s_server_port" -cert "$certs/server.pem" -key "$certs/server.key" \
  -CAfile "$certs/ca.pem" -Verify 1 -tls1_3 >/dev/null 2>&1 &
s_server_pid=$!
started+=("$s_server_pid")
wait_port "$s_server_port"
sleep 1

# One batch against a server; its CPU goes to the total named `total_<name>`.
declare -A total failed
batch_of() {
  local name=$1 pid=$2 mode=$3 port=$4 spacing=$5 before result; shift 5
  before=$(cpu_ms "$pid")
  result=$(/usr/bin/python3 "$here/association_client.py" "$mode" "$port" "$batch" "$spacing" "$@")
  total[$name]=$(echo "${total[$name]:-0} + $(cpu_ms "$pid") - $before" | bc)
  failed[$name]=$((${failed[$name]:-0} + $(sed -n 's/.*failed \([0-9]*\).*/\1/p' <<<"$result")))
}
for round in $(seq "$rounds"); do
  batch_of tls "$tls_pid" dicom "$tls_port" "$spacing_ms" "${client_tls[@]}"
  batch_of s_server "$s_server_pid" line "$s_server_port" "$spacing_ms" "${client_tls[@]}"
  batch_of plain_alone "$plain_pid" dicom "$plain_port" "$spacing_ms"
  batch_of plain_stream "$plain_pid" dicom "$plain_port" 0
done
count=$((rounds * batch))
per() { echo "scale=2; ${total[$1]} / $count" | bc; }
for name in tls s_server plain_alone plain_stream; do
  figure "  $name: server CPU per association (ms), failed" "$(per "$name"), ${failed[$name]}"
done
figure "TLS association alone / s_server handshake alone" "$(echo "scale=2; ${total[tls]} / ${total[s_server]}" | bc)"
figure "plain association alone / plain association in a stream" \
  "$(echo "scale=2; ${total[plain_alone]} / ${total[plain_stream]}" | bc)"
# The client's rows only: the port probes at the start leave rows of their own.
client_rows() {
  sqlite3 -cmd '.timeout 5000' "$1/.Log Files/Service.log" "SELECT count(*) FROM SERVICE WHERE PEER_AE_TITLE = 'BENCH'"
}
figure "  SERVICE rows / associations (TLS, plain)" \
  "$(client_rows "$tls_data") / $count, $(client_rows "$plain_data") / $((2 * count))"

# The idle service: nothing connects for a while.
sleep 2
before=$(cpu_ms "$plain_pid")
sleep 20
figure "idle service CPU per second (ms)" "$(echo "scale=2; ($(cpu_ms "$plain_pid") - $before) / 20" | bc)"
kill -TERM "$tls_pid" "$s_server_pid"

# A lone HL7 sender on one kept connection against the service program, its orders in windows of 2 s
# between windows of 1 s of one-row commits (write-ahead log, synchronous FULL) on the same disk.
commits="$plain_data/commits.db"
commit_rate() {
  /usr/bin/python3 - "$commits" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode = WAL")
db.execute("PRAGMA synchronous = FULL")
db.execute("CREATE TABLE IF NOT EXISTS t (x TEXT)")
count, end = 0, time.monotonic() + 1
while time.monotonic() < end:
    db.execute("BEGIN")
    db.execute("INSERT INTO t VALUES ('one row of an order')")
    db.execute("COMMIT")
    count += 1
print(count)
PY
}
echo "== a lone HL7 sender: orders/s over 2 s against one-row commits/s in the second before and after"
ratios=()
previous=$(commit_rate)
for window in $(seq 9); do
  line=$(/usr/bin/python3 "$here/hl7_kept_sender.py" "$hl7_port" 2 $((1000000 + window * 100000)))
  orders=$(sed -n 's/.*done \([0-9]*\).*/\1/p' <<<"$line")
  next=$(commit_rate)
  ratio=$(echo "scale=2; ($orders / 2) / (($previous + $next) / 2)" | bc)
  ratios+=("$ratio")
  figure "  window $window: orders/s, commits/s before and after, ratio" "$((orders / 2)), $previous / $next, $ratio"
  previous=$next
done
figure "lone HL7 sender / one-row commits: median (min-max)" \
  "$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] " (" v[1] "-" v[NR] ")" }')"
