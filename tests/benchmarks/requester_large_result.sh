#!/usr/bin/env bash
# The manager's worklist requester on large results: one query that every item matches, against
# the service program and against dcmtk's wlmscpfs, for 1,000, 10,000 and 50,000 items, with the
# time and the peak RSS of dcmtk's findscu on the same data beside it. Run by hand on a release build.
#
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZ_BUILD_MANAGER=OFF
#   cmake --build build/bench --target RerazWorklistService requester_query
#   tests/benchmarks/requester_large_result.sh [build folder] [item counts...]
#
# Needs sqlite3, dcmtk and Debian's python3-pydicom. REQUESTER_PROFILER (a command line, such as
# "heaptrack -o /tmp/requester") runs the requester under a profiler.
set -uo pipefail
build=$(realpath "${1:-build/bench}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 50000)
top=$(cd "$(dirname "$0")/../.." && pwd)
client="$build/tests/benchmarks/requester_query"
service_program="$build/bin/RerazWorklistService"
for program in "$client" "$service_program"; do
  [ -x "$program" ] || { echo "missing $program: build the release targets first"; exit 1; }
done
. "$top/tests/benchmarks/benchmark_processes.sh"

# "seconds s, peak RSS MB" of one command, its output dropped.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1
  local status=$?
  read -r seconds kilobytes <"$work/time.txt"
  printf '%6.2f s %6.0f MB%s' "$seconds" "$((kilobytes / 1024))" "$([ $status = 0 ] || echo " (exit $status)")"
}
ours() { measure ${REQUESTER_PROFILER:-} "$client" 127.0.0.1 "$1" "$2" "$work/client"; echo "  [$(tail -1 "$work/out.txt")]"; }
# findscu asks for the keys the manager shows; it writes nothing but the answers' count.
theirs() {
  measure findscu -W -aet BENCH -aec "$2" -k PatientName -k PatientID -k PatientBirthDate -k PatientSex \
    -k AccessionNumber -k StudyInstanceUID -k RequestedProcedureID -k RequestedProcedureDescription \
    -k ReferringPhysicianName -k "ScheduledProcedureStepSequence[0].Modality" \
    -k "ScheduledProcedureStepSequence[0].ScheduledStationAETitle" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime" 127.0.0.1 "$1"
  echo
}
figure() { printf '%-46s %s\n' "$1" "$2"; }
mkdir -p "$work/client"

echo "== machine: $(nproc) cores; $(date -u +%FT%TZ); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for count in "${counts[@]}"; do
  # The service on a worklist of `count` rows.
  data="$work/service$count"
  mkdir -p "$data/etc/Corvane"
  { cat "$top/resources/WorklistTemplate.sql"; grep '^ALTER' "$top/resources/WorklistUpgrade.sql"; } | sqlite3 "$data/WorklistDB.db"
  sqlite3 "$data/WorklistDB.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
    INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, PATIENT_SEX, ACCESSION_NUMBER,
      STUDY_INSTANCE_UID, REQUESTED_PROCEDURE_DESCRIPTION, MODALITY, SCHEDULED_STATION_AE_TITLE, START_DATE,
      START_TIME, SCHEDULED_PROCEDURE_STATUS, REQUESTED_PROCEDURE_ID, REFERRING_PHYSICIAN_NAME)
    SELECT printf('BP%05d', i), 'DOE^JANE^' || i, '19700101', 'F', printf('A%05d', i), '1.2.3.' || i,
      'Chest ' || i, 'CT', 'CT1', '20261216', '083000', 'SCHEDULED', 'R' || i, 'REFER^ME' FROM n;"
  port=$(free_port)
  cat > "$data/etc/Corvane/RerazWorklistService.conf" <<CONF
[Settings]
DICOM AE Title=RERAZ
DICOM Port=$port
HL7 Port=$(free_port)
Database File=$data/WorklistDB.db
CONF
  RERAZ_MACHINE_CONFIG_DIR="$data/etc" "$service_program" 2>"$data/stderr.txt" &
  service_pid=$!
  started+=("$service_pid")
  wait_port "$port" || { echo "the service did not start"; cat "$data/stderr.txt"; exit 1; }
  echo "== $count items, the service program"
  figure "  findscu" "$(theirs "$port" RERAZ)"
  figure "  requester" "$(ours "$port" RERAZ)"
  kill -TERM "$service_pid"; wait "$service_pid" 2>/dev/null

  # wlmscpfs on `count` worklist files (one item made by pydicom, written again under each name).
  items="$work/wlm$count/WORKLIST"
  mkdir -p "$items"
  touch "$items/lockfile"
  /usr/bin/python3 - "$items" "$count" <<'PY'
import io, sys
from pydicom.dataset import Dataset, FileMetaDataset
folder, count = sys.argv[1], int(sys.argv[2])
ds = Dataset()
ds.SpecificCharacterSet = "ISO_IR 100"
ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = "DOE^JANE", "BP00001", "19700101", "F"
ds.AccessionNumber, ds.StudyInstanceUID, ds.ReferringPhysicianName = "A00001", "1.2.3.1", "REFER^ME"
ds.RequestedProcedureID, ds.RequestedProcedureDescription, ds.RequestedProcedurePriority = "R1", "Chest", "ROUTINE"
step = Dataset()
step.Modality, step.ScheduledStationAETitle, step.ScheduledStationName = "CT", "CT1", "CT1"
step.ScheduledProcedureStepStartDate, step.ScheduledProcedureStepStartTime = "20261216", "083000"
step.ScheduledPerformingPhysicianName, step.ScheduledProcedureStepDescription = "WHO^JOHN", "Step"
step.ScheduledProcedureStepID, step.ScheduledProcedureStepLocation = "S1", "Room 1"
ds.ScheduledProcedureStepSequence = [step]
ds.file_meta = FileMetaDataset()
ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
ds.file_meta.MediaStorageSOPClassUID = "1.2.276.0.7230010.3.1.0.1"
ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4.1"
ds.is_little_endian, ds.is_implicit_VR = True, False
buffer = io.BytesIO()
ds.save_as(buffer, write_like_original=False)
for i in range(1, count + 1):
    with open("%s/item%06d.wl" % (folder, i), "wb") as out:
        out.write(buffer.getvalue())
PY
  port=$(free_port)
  TCP_NODELAY=1 wlmscpfs -dfp "$work/wlm$count" "$port" >/dev/null 2>&1 &
  wlm_pid=$!
  started+=("$wlm_pid")
  wait_port "$port"
  echo "== $count items, dcmtk wlmscpfs"
  figure "  findscu" "$(theirs "$port" WORKLIST)"
  figure "  requester" "$(ours "$port" WORKLIST)"
  kill -TERM "$wlm_pid"; wait "$wlm_pid" 2>/dev/null
  rm -rf "$work/wlm$count" "$data"
done
