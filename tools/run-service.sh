#!/usr/bin/env bash
# `make run`: starts the service in the foreground with a settings file and a data folder inside
# the checkout, so nothing outside it is touched. DICOM_PORT and HL7_PORT override the defaults.
set -euo pipefail
build="${1:-build/run}"
top="$(cd "$(dirname "$0")/.." && pwd)"
data="$top/run-data"
dicom_port="${DICOM_PORT:-11131}"
hl7_port="${HL7_PORT:-787}"
service="$top/$build/bin/RerazWorklistService"

mkdir -p "$data/etc/Corvane" "$data/Incoming"
settings="$data/etc/Corvane/RerazWorklistService.conf"
cat > "$settings" <<CONF
[Settings]
DICOM AE Title=VELTOSRV1
DICOM Port=$dicom_port
HL7 Port=$hl7_port
Database File=$data/WorklistDB.db
Monitoring Folder=$data/Incoming/
Send Acknowledgement=1
Create New Record If Update Failed=1
CONF

unprivileged_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$hl7_port" -lt "$unprivileged_start" ] && [ "$(id -u)" -ne 0 ] &&
   ! grep -q cap_net_bind_service <(getpcaps $$ 2>/dev/null || true); then
  echo "HL7 port $hl7_port needs root or CAP_NET_BIND_SERVICE: the HL7 listener will not start."
  echo "Run 'sudo make run', or choose another port: 'HL7_PORT=2575 make run'."
fi

echo "Reraz Worklist Service"
echo "  DICOM (C-ECHO, C-FIND) on port $dicom_port, AE title VELTOSRV1"
echo "  HL7 orders (MLLP) on port $hl7_port; order files dropped into $data/Incoming/"
echo "  settings  $settings"
echo "  database  $data/WorklistDB.db"
echo "  logs      $data/.Log Files/"
echo "Stop with Ctrl+C."
export RERAZ_MACHINE_CONFIG_DIR="$data/etc"
exec "$service"
