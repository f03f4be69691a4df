#!/usr/bin/env bash
# `make run`: starts the service in the foreground with a settings file and a data folder inside
# the checkout, so nothing outside it is touched. The settings file is written when it is missing
# and left as it is after, so that lines added to it (TLS, allow-lists) stay; DICOM_PORT and
# HL7_PORT, when given, set its two ports. Delete the file for the defaults again.
set -euo pipefail
build="${1:-build/run}"
top="$(cd "$(dirname "$0")/.." && pwd)"
data="$top/run-data"
service="$top/$build/bin/RerazWorklistService"
settings="$data/etc/Corvane/RerazWorklistService.conf"

for port in DICOM_PORT HL7_PORT; do
  if [ -n "${!port:-}" ] && ! [[ "${!port}" =~ ^[0-9]+$ ]]; then
    echo "$port must be a port number, not '${!port}'." >&2
    exit 2
  fi
done

mkdir -p "$data/etc/Corvane" "$data/Incoming"
if [ ! -f "$settings" ]; then
  cat > "$settings" <<CONF
[Settings]
DICOM AE Title=VELTOSRV1
DICOM Port=${DICOM_PORT:-11131}
HL7 Port=${HL7_PORT:-787}
Database File=$data/WorklistDB.db
Monitoring Folder=$data/Incoming/
Send Acknowledgement=1
Create New Record If Update Failed=1
CONF
fi

# Sets one value of [Settings] (the only section this file has) to what the environment says.
set_setting() {
  if grep -q "^$1=" "$settings"; then
    sed -i "s|^$1=.*|$1=$2|" "$settings"
  else
    echo "$1=$2" >> "$settings"
  fi
}
[ -z "${DICOM_PORT:-}" ] || set_setting "DICOM Port" "$DICOM_PORT"
[ -z "${HL7_PORT:-}" ] || set_setting "HL7 Port" "$HL7_PORT"

# A value as the service reads it: its last line, blanks around it dropped; the default if none.
setting() {
  local value
  value="$(sed -n "s/^[[:blank:]]*$1[[:blank:]]*=[[:blank:]]*//p" "$settings" | tail -n 1 | sed 's/[[:blank:]]*$//')"
  echo "${value:-$2}"
}
dicom_port="$(setting "DICOM Port" 11131)"
hl7_port="$(setting "HL7 Port" 787)"
ae_title="$(setting "DICOM AE Title" VELTOSRV1)"
database="$(setting "Database File" "")"
watched="$(setting "Monitoring Folder" "")"

unprivileged_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$hl7_port" -lt "$unprivileged_start" ] && [ "$(id -u)" -ne 0 ] &&
   ! grep -q cap_net_bind_service <(getpcaps $$ 2>/dev/null || true); then
  echo "HL7 port $hl7_port needs root or CAP_NET_BIND_SERVICE: the HL7 listener will not start."
  echo "Run 'sudo make run', or choose another port: 'HL7_PORT=2575 make run'."
fi

echo "Reraz Worklist Service"
echo "  DICOM (C-ECHO, C-FIND) on port $dicom_port, AE title ${ae_title^^}"
echo "  HL7 orders (MLLP) on port $hl7_port; order files dropped into ${watched:-(no folder)}"
echo "  settings  $settings (kept; delete it for the defaults)"
echo "  database  ${database:-(none)}"
echo "  logs      ${database:+$(dirname "$database")/.Log Files/}"
[ ! -f "$data/sample-order.hl7" ] || echo "  sample order, dated today: $data/sample-order.hl7"
echo "Stop with Ctrl+C."
export RERAZ_MACHINE_CONFIG_DIR="$data/etc"
exec "$service"
