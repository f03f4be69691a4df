# What the benchmark scripts share: a work folder and the processes started, both gone at the exit,
# free loopback ports, and the worklist as rows and as dcmtk's files. Sourced; sets `work` and
# `started`.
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
# Free on every address, as the service binds it: a port free on 127.0.0.1 alone may still be held by
# a connection of another loopback address waiting out TIME_WAIT.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'; }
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
