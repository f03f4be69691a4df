# What the benchmark scripts share: a work folder and the processes started, both gone at the exit,
# free ports (free on every address, as the service binds them), and the worklist as rows and as
# dcmtk's files. Sourced; sets `work` and `started`.
resources=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../resources" && pwd)
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A value of /proc/PID/status in KiB (VmRSS, VmHWM), and one figure of a benchmark's report.
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
figure() { printf '%-66s %s\n' "$1" "$2"; }
# A port below the ephemeral range, listened on once: the strangers and other programs of a busy
# machine take ephemeral ports as source ports, and a listener cannot have one of those.
free_port() {
  /usr/bin/python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        port = random.randrange(10000, low); s.bind(("0.0.0.0", port)); s.listen(1); print(port); break
    except OSError:
        s.close()'
}
wait_port() {
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
# `count` worklist items as files for dcmtk's wlmscpfs in `folder` (the folder of its AE title).
worklist_files() {
  mkdir -p "$1"
  touch "$1/lockfile"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/worklist_items.py" "$1" "$2"
}
# A worklist database as an existing site's file: template, the upgrade's ALTER statements, rows.
make_worklist() {
  local database=$1 count=$2
  { cat "$resources/WorklistTemplate.sql"; grep '^ALTER' "$resources/WorklistUpgrade.sql"
    [ "${INDEXED:-0}" = 1 ] && cat "$resources/WorklistIndexes.sql"; } | sqlite3 "$database"
  [ "$count" -gt 0 ] || return 0
  sqlite3 "$database" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
    INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, PATIENT_SEX, PATIENT_ADDRESS,
      ACCESSION_NUMBER, CHARACTER_SET, MEDICAL_ALERTS, ALLERGIES, STUDY_INSTANCE_UID,
      REQUESTING_PHYSICIAN_NAME, REQUESTED_PROCEDURE_DESCRIPTION, MODALITY, REQUESTED_CONTRAST_AGENT,
      SCHEDULED_STATION_AE_TITLE, START_DATE, START_TIME, SCHEDULED_PERFORMING_PHYSICIAN_NAME,
      SCHEDULED_PROCEDURE_STEP_DESCRIPTION, SCHEDULED_PROCEDURE_STEP_ID, SCHEDULED_STATION_NAME,
      SCHEDULED_PROCEDURE_STEP_LOCATION, PRE_MEDICATION, SCHEDULED_PROCEDURE_STEP_COMMENTS,
      SCHEDULED_PROCEDURE_STATUS, REQUESTED_PROCEDURE_ID, REQUESTED_PROCEDURE_PRIORITY, MESSAGE,
      REFERRING_PHYSICIAN_NAME, PATIENT_TELEPHONE_NUMBER, STUDY_DESCRIPTION, NAME_OF_PHYSICIAN_READING_STUDY)
    SELECT printf('P%05d', i), 'DOE JANE ' || i, '19700101', 'F', '', printf('A%05d', i), '', '', '',
      '1.2.3.' || i, 'HOUSE GREG', 'Chest ' || i, CASE i % 2 WHEN 0 THEN 'CT' ELSE 'MR' END, '',
      CASE i % 2 WHEN 0 THEN 'CT1' ELSE 'MR1' END, printf('202403%02d', i % 28 + 1), '083000', 'WHO JOHN',
      'Step ' || i, 'S' || i, CASE i % 2 WHEN 0 THEN 'CT1' ELSE 'MR1' END, 'Room 1', '', '', 'SCHEDULED',
      'R' || i, 'ROUTINE', '', 'REFER ME', '', 'Study ' || i, '' FROM n;"
}

# Starts the service program at $service_program on a data folder of its own (its database file
# made first, as WorklistDB.db there); sets service_pid, dicom_port, hl7_port, data.
start_service() {
  data="$work/$1"
  mkdir -p "$data/etc/Corvane"
  # Other programs on the machine take ports too: one taken meanwhile is tried again on others.
  for _ in 1 2 3 4 5; do
    dicom_port=$(free_port)
    hl7_port=$(free_port)
    # A port just freed may come twice.
    while [ "$hl7_port" = "$dicom_port" ]; do hl7_port=$(free_port); done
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
    # A port that another program took answers too: the service, failing to bind it, ends at once.
    wait_port "$dicom_port" && wait_port "$hl7_port" && sleep 0.5 && kill -0 "$service_pid" 2>/dev/null &&
      ! grep -q "cannot listen" "$data/stderr.txt" && return 0
    grep -q "Address already in use" "$data/stderr.txt" || break
    kill -9 "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  done
  echo "the service did not start"; cat "$data/stderr.txt"; exit 1
}

# The service program at $service_program under a hard descriptor limit of $1, in the data folder
# $2, on a worklist of $3 rows (20 unless given); as start_service.
start_limited() {
  local real=$service_program
  service_program="$work/limited-$1"
  printf '#!/bin/sh\nexec prlimit --nofile=%s -- "%s"\n' "$1" "$real" > "$service_program"
  chmod +x "$service_program"
  mkdir -p "$work/$2"
  make_worklist "$work/$2/WorklistDB.db" "${3:-20}"
  start_service "$2"
  service_program=$real
}

# Whether the service lived, as a figure; and its stop.
alive() { if kill -0 "$service_pid" 2>/dev/null; then figure "  service" "alive"; else figure "  service" "DEAD"; fi; }
stop_service() {
  kill "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
}

# Beside the strangers that `connection_table_client.py ARGS...` ($client) keeps open on the
# service started last, SETTLE seconds after they are (none unless set): a modality on 127.0.0.2
# (association, C-ECHO, C-FIND, release every 0.5 s) and a sender on 127.0.0.3 (an order a second)
# for 30 s, how many of each were served and how long the longest took, and how often the strangers
# opened a connection again; then the service is stopped.
peers_beside_strangers() {
  coproc STRANGERS { /usr/bin/python3 "$client" "$@"; }
  read -r ready <&"${STRANGERS[0]}"
  figure "  strangers" "$ready"
  sleep "${SETTLE:-0}"
  /usr/bin/python3 "$client" sender "$hl7_port" 127.0.0.3 30 1 > "$work/sender.txt" &
  local sender=$!
  figure "  modality on 127.0.0.2, 30 s: served" "$(/usr/bin/python3 "$client" modality "$dicom_port" 127.0.0.2 30 0.5)"
  wait "$sender"
  figure "  sender on 127.0.0.3, 30 s: answered AA" "$(cat "$work/sender.txt")"
  exec {STRANGERS[1]}>&-
  local reopened
  read -r reopened <&"${STRANGERS[0]}"
  wait "$STRANGERS_PID" 2>/dev/null
  figure "  connections the strangers opened again" "$reopened"
  alive
  stop_service
}
