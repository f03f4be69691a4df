#!/usr/bin/env bash
# `make manager`: starts the manager program with its profile, data folder, machine settings and
# systemd unit folder inside the checkout (run-data/manager/), so nothing outside it is touched. The
# manager serves DICOM and HL7 itself (run mode 0). DICOM_PORT and HL7_PORT override the defaults.
set -euo pipefail
build="${1:-build/run}"
top="$(cd "$(dirname "$0")/.." && pwd)"
data="$top/run-data/manager"
dicom_port="${DICOM_PORT:-11131}"
hl7_port="${HL7_PORT:-2575}"
manager="$top/$build/bin/RerazWorklistServer"

mkdir -p "$data/config/Corvane" "$data/data" "$data/etc" "$data/units" "$data/Incoming"
profile="$data/config/Corvane/RerazWorklistServer.conf"
if [ ! -f "$profile" ]; then
  cat > "$profile" <<CONF
[Settings]
Run Server As Service=0
DICOM AE Title=VELTOWL1
DICOM Port=$dicom_port
HL7 Port=$hl7_port
Monitoring Folder=$data/Incoming/
Send Acknowledgement=1
Use Client AE Title=0
CONF
fi

echo "Reraz Worklist Server (the manager)"
echo "  DICOM (C-ECHO, C-FIND) on port $dicom_port, HL7 orders (MLLP) on port $hl7_port, as the profile says"
echo "  profile   $profile"
echo "  data      $data/data/RerazWorklistServer/"
echo "  orders dropped into $data/Incoming/ are read every 5 seconds"
export XDG_CONFIG_HOME="$data/config" XDG_DATA_HOME="$data/data"
export RERAZ_MACHINE_CONFIG_DIR="$data/etc" RERAZ_SYSTEMD_UNIT_DIR="$data/units"
exec "$manager"
