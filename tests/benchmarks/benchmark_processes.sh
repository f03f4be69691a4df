# What the benchmark scripts share: a work folder and the processes started, both gone at the exit,
# and free loopback ports. Sourced; sets `work` and `started`.
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# Starts the service program at $service_program on a data folder of its own (its database file
# made first, as WorklistDB.db there); sets service_pid, dicom_port, hl7_port, data.
start_service() {
  data="$work/$1"
  mkdir -p "$data/etc/Corvane"
  dicom_port=$(free_port)
  hl7_port=$(free_port)
  cat > "$data/etc/Corvane/RerazWorklistService.conf" <<CONF
[Settings]
DICOM AE Title=RERAZ
DICOM Port=$dicom_port
HL7 Port=$hl7_port
Database File=$data/WorklistDB.db
CONF
  RERAZ_MACHINE_CONFIG_DIR="$data/etc" "$service_program" 2>"$data/stderr.txt" &
  service_pid=$!
  started+=("$service_pid")
  wait_port "$dicom_port" && wait_port "$hl7_port" || { echo "the service did not start"; cat "$data/stderr.txt"; exit 1; }
}
