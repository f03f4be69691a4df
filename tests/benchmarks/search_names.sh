#!/usr/bin/env bash
# What a Patient's Name key costs where one family name is common: this build's service beside an
# earlier release's, each on its own copy of one worklist of ROWS rows (default 200,000) in which
# KIM is a fifth of the family names, most rows came in orders (their message ~1.5 KB) and half of
# KIM's have a title (answered in another form than they are stored). For each key (KIM^MINJUN^A,
# KIM^MINJUN, KIM^MIN, a rare name, and two more) it prints, per build, the service's processor
# time (user and system, from /proc) per findscu answer over RUNS (default 20) C-FINDs, and the
# rows answered. Run by hand on release builds; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/search_names.sh [build folder] EARLIER_BUILD_FOLDER
#
# Needs sqlite3 and dcmtk's findscu.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
this_build=$(realpath "${1:-build/run}")
earlier_build=$(realpath "${2:?give the build folder of the previous release as the second argument}")
rows=${ROWS:-200000}
runs=${RUNS:-20}
for build in "$this_build" "$earlier_build"; do
  [ -x "$build/bin/RerazWorklistService" ] || { echo "missing $build/bin/RerazWorklistService"; exit 1; }
done
. "$top/tests/benchmarks/benchmark_processes.sh"

# Every fifth row KIM's: one given name in 200 MINJUN, a middle initial, and every other one an
# order's name with a title (KIM^MINJUN^A^^DR, answered KIM^MINJUN^A^DR); the others' 4,999 family
# names are rare; one NOVAK^JAN^^^ING. Four rows in five came in orders.
mkdir -p "$work/file"
INDEXED=1 make_worklist "$work/file/WorklistDB.db" 0
sqlite3 "$work/file/WorklistDB.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
  INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, PATIENT_SEX, ACCESSION_NUMBER, MODALITY,
    SCHEDULED_STATION_AE_TITLE, START_DATE, START_TIME, SCHEDULED_PROCEDURE_STEP_ID, SCHEDULED_STATION_NAME,
    SCHEDULED_PROCEDURE_STATUS, REQUESTED_PROCEDURE_ID, STUDY_INSTANCE_UID, MESSAGE)
  SELECT printf('P%07d', i),
    CASE WHEN i = 77 THEN 'NOVAK^JAN^^^ING.'
         WHEN i % 5 = 0 THEN 'KIM^' || CASE (i / 5) % 200 WHEN 0 THEN 'MINJUN' ELSE 'G' || ((i / 5) % 200) END
           || '^' || char(65 + (i / 1000) % 26) || CASE (i / 5) % 2 WHEN 0 THEN '^^DR' ELSE '' END
         ELSE printf('FAM%04d^GIVEN%d', i % 4999, i % 7) END,
    '19700101', 'F', printf('A%07d', i), 'CT', 'CT1', printf('202403%02d', i % 28 + 1), '083000', 'S' || i,
    'CT1', 'SCHEDULED', 'R' || i, '1.2.3.' || i,
    CASE WHEN i % 5 = 4 THEN '' ELSE 'MSH|^~\\&|HIS|H|RIS|R|20240301||ORM^O01|' || i || '|P|2.3.1' || char(13)
      || replace(hex(zeroblob(750)), '0', 'x') END
  FROM n;
  PRAGMA user_version = 1;"  # the rows are in today's stored forms: no upgrade at the start
mkdir -p "$work/this" "$work/earlier"
cp "$work/file/WorklistDB.db" "$work/this/WorklistDB.db"
cp "$work/file/WorklistDB.db" "$work/earlier/WorklistDB.db"

service_program="$this_build/bin/RerazWorklistService"
start_service this
this_pid=$service_pid this_port=$dicom_port
service_program="$earlier_build/bin/RerazWorklistService"
start_service earlier
earlier_pid=$service_pid earlier_port=$dicom_port
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Seconds of the service's processor time per C-FIND, and the rows its last one answered.
measure() {
  local pid=$1 port=$2 key=$3 before after answered
  findscu -to 30 -ta 30 -td 30 -W -aec RERAZ -aet NAMES -k "PatientName=$key" -k PatientID= \
    127.0.0.1 "$port" >/dev/null 2>&1  # the statement prepared and the pages read once
  before=$(cpu_ticks "$pid")
  for _ in $(seq "$runs"); do
    answered=$(findscu -v -to 30 -ta 30 -td 30 -W -aec RERAZ -aet NAMES -k "PatientName=$key" -k PatientID= \
      127.0.0.1 "$port" 2>&1 | grep -c 'Find Response.*Pending')
  done
  after=$(cpu_ticks "$pid")
  printf '%.4f s, %d rows' "$(echo "($after - $before) / $ticks / $runs" | bc -l)" "$answered"
}

echo "== machine: $(nproc) cores; $(date -u +%FT%TZ); load average $(cut -d' ' -f1-3 /proc/loadavg)"
figure "rows; KIM's rows" "$rows; $(sqlite3 "$work/file/WorklistDB.db" "SELECT count(*) FROM WORKLIST WHERE PATIENT_NAME LIKE 'KIM^%'")"
figure "processor time per findscu answer ($runs runs)" "this build | earlier build"
# Besides: the answered form of KIM^MINJUN^A^^DR (which the earlier release may not find), and a
# key whose wildcard follows the family name, which reads all of KIM's rows in any build and finds
# none in either form (so that its cost is the matching's, not an answer's).
for key in 'KIM^MINJUN^A' 'KIM^MINJUN' 'KIM^MIN' 'NOVAK^JAN' 'KIM^MINJUN^A^DR' 'KIM^*^DQ'; do
  figure "  $key" "$(measure "$this_pid" "$this_port" "$key") | $(measure "$earlier_pid" "$earlier_port" "$key")"
done
