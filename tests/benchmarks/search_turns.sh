#!/usr/bin/env bash
# The searches' turns and long answers, this build beside another (the previous release), each
# service program on its own copy of one worklist of ROWS rows (default 140,000: 5,000 a day, every
# other day's for station CT1). Prints for each build:
# - long answers (unless LONG=0): the service's processor seconds for one findscu answer of station
#   CT1 on one day (5,000 rows) and on a week (four of its days, 20,000 rows), both read through the
#   start date's index;
# - a modality (an indexed C-FIND every 0.5 s from 127.0.0.1) beside 4,400 associations from 240
#   addresses (127.1.0.1 to 127.1.0.240) each sending one small C-FIND at once: how many of the
#   modality's were served, how fast, and how many of the 4,400 were answered;
# - the same modality beside 24 associations from 12 addresses (127.2.0.1 to 12) looping C-FINDs
#   whose Patient's Name begins with "*" (each reads the whole file) for 30 s.
# Run by hand on release builds; it leaves nothing behind.
#
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZ_BUILD_TESTS=OFF
#   cmake --build build/run --target RerazWorklistService
#   tests/benchmarks/search_turns.sh BUILD_FOLDER [OTHER_BUILD_FOLDER...]
# (this build's folder beside the previous release's, each measured in turn)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
client="$top/tests/benchmarks/search_turns_client.py"
builds=()
for build in "${@:-build/run}" ; do builds+=("$(realpath "$build")"); done
rows=${ROWS:-140000}
. "$top/tests/benchmarks/benchmark_processes.sh"
ulimit -n "$(ulimit -Hn)"

mkdir -p "$work/file"
INDEXED=1 make_worklist "$work/file/WorklistDB.db" "$rows"

# The service's processor time in seconds (user and system, from /proc/PID/stat).
cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / tick }' "/proc/$service_pid/stat"
}
# One findscu answer of station CT1 over the days `range`: its processor seconds and responses.
long_answer() {
  local before after responses
  before=$(cpu_seconds)
  responses=$(findscu -to 120 -ta 120 -td 120 -W -aec RERAZ -aet LONG -k PatientName= -k PatientID= \
    -k "ScheduledProcedureStepSequence[0].ScheduledStationAETitle=CT1" \
    -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=$1" \
    127.0.0.1 "$dicom_port" 2>&1 | grep -c "Find Response:.*(Pending)")
  after=$(cpu_seconds)
  echo "$(echo "$after - $before" | bc) s for $responses responses"
}

for build in "${builds[@]}"; do
  service_program="$build/bin/RerazWorklistService"
  [ -x "$service_program" ] || { echo "missing $service_program"; continue; }
  echo "$service_program:"
  name=service-$(basename "$(dirname "$build")")-$RANDOM
  mkdir -p "$work/$name"
  cp "$work/file/WorklistDB.db" "$work/$name/WorklistDB.db"
  start_service "$name"
  # The first search brings the file up (its indexes); not measured.
  findscu -to 60 -ta 60 -td 60 -W -aec RERAZ -aet WARM -k PatientID=P00001 127.0.0.1 "$dicom_port" >/dev/null 2>&1
  for run in 1 2; do
    [ "${LONG:-1}" = 1 ] || break
    figure "  run $run: CT1 on 20240305 (long answer)" "$(long_answer 20240305)"
    figure "  run $run: CT1 on 20240305-20240311 (long answer)" "$(long_answer 20240305-20240311)"
  done

  coproc MODALITY { /usr/bin/python3 "$client" modality "$dicom_port" 127.0.0.1 40; }
  sleep 2
  figure "  4,400 small C-FINDs from 240 addresses" \
    "$(/usr/bin/python3 "$client" crowd "$dicom_port" 4400 127.1.0.1-127.1.0.240)"
  read -r outcome <&"${MODALITY[0]}"
  wait "$MODALITY_PID" 2>/dev/null
  figure "  the modality meanwhile (40 s)" "$outcome"

  coproc MODALITY { /usr/bin/python3 "$client" modality "$dicom_port" 127.0.0.1 30; }
  figure "  24 scans from 12 addresses (30 s)" \
    "$(/usr/bin/python3 "$client" scans "$dicom_port" 24 127.2.0.1-127.2.0.12 30)"
  read -r outcome <&"${MODALITY[0]}"
  wait "$MODALITY_PID" 2>/dev/null
  figure "  the modality meanwhile (30 s)" "$outcome"
  figure "  service processor seconds in all" "$(cpu_seconds)"
  kill "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
  # The crowd's connections wait out TIME_WAIT on ports the next service may be given.
  [ "$build" = "${builds[-1]}" ] || sleep 61
done
