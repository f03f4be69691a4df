#!/usr/bin/env bash
# The layers point down only: a file may include project headers of its own folder's layer and of the
# layers below it, never of one above. Prints every include that breaks this and fails if there is one.
set -u
root=${1:-$(dirname "$0")/../..}
cd "$root" || exit 2

# folder: the top-level folders whose headers it may include
declare -A allowed=(
  [platform]="platform"
  [dicom]="platform dicom"
  [worklist]="platform dicom worklist resources"
  [net]="platform dicom worklist net"
  [service]="platform dicom worklist net service"
  [manager]="platform dicom worklist net manager resources"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    top=${header%%/*}
    [ "$top" = "$header" ] && continue  # a header of the same folder, included by its bare name
    if ! grep -qw -- "$top" <<<"${allowed[$folder]}"; then
      echo "$file includes $header: $folder may include only ${allowed[$folder]}"
      status=1
    fi
  done < <(grep -rn --include='*.cpp' --include='*.h' -E '^\s*#\s*include "' "$folder" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
done
# The store is the only layer that speaks SQL: above it, neither SQLite nor the store's own SQLite
# wrappers are included.
if grep -rln --include='*.cpp' --include='*.h' \
  -E '#\s*include\s*(<sqlite3\.h>|"worklist/Sqlite(Statement|Connection)\.h")' net service manager 2>/dev/null; then
  echo "the files above include sqlite3.h or a worklist/Sqlite* header: only worklist/ speaks SQL"
  status=1
fi
exit $status
