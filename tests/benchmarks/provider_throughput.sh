#!/usr/bin/env bash
# Associations per second (one C-ECHO each) and one-patient C-FIND round trips per second over a
# worklist of 100,000 items: this server's provider beside dcmtk's wlmscpfs serving the same items,
# measured in one run by the same client. Build first (make build-run, or the test build).
#   tests/benchmarks/provider_throughput.sh [build folder] [rows] [seconds]
set -euo pipefail
build=${1:-build/run}
rows=${2:-100000}
seconds=${3:-5}
bench="$build/tests/benchmarks/provider_throughput"
work=$(mktemp -d)
wlm=""
trap '[ -n "$wlm" ] && kill $wlm 2>/dev/null;  rm -rf "$work"' EXIT

echo "== this server (in-process, $rows rows)"
"$bench" --rows "$rows" --seconds "$seconds"

echo "== wlmscpfs (same items as worklist files)"
mkdir -p "$work/RERAZ"
touch "$work/RERAZ/lockfile"
/usr/bin/python3 - "$work/RERAZ" "$rows" <<'PY'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
folder, rows = sys.argv[1], int(sys.argv[2])
for i in range(1, rows + 1):
    ds = Dataset()
    ds.PatientName = "DOE^JANE^%d" % i
    ds.PatientID = "P%d" % i
    ds.StudyInstanceUID = "1.2.3.%d" % i
    step = Dataset()
    step.Modality = "CT" if i % 2 == 0 else "MR"
    step.ScheduledStationAETitle = step.Modality + "1"
    step.ScheduledProcedureStepStartDate = "202403%02d" % (i % 28 + 1)
    ds.ScheduledProcedureStepSequence = [step]
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta.MediaStorageSOPClassUID = "1.2.276.0.7230010.3.1.0.1"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4.%d" % i
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as("%s/item%06d.wl" % (folder, i), write_like_original=False)
PY
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TCP_NODELAY=1 wlmscpfs -dfp "$work" "$port" >/dev/null 2>&1 & wlm=$!
sleep 1
"$bench" --port "$port" --seconds "$seconds"
