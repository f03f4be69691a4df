#!/usr/bin/env bash
# The layers point down only: a file may include project headers of its own folder's layer and of the
# layers below it, never of one above. Prints every include that breaks this and fails if there is one.
# One grep and one awk over the whole tree: a process per include line took minutes on a busy machine.
set -u
root=${1:-$(dirname "$0")/../..}
cd "$root" || exit 2

# folder: the top-level folders whose headers it may include
allowed='
platform platform
dicom platform dicom
worklist platform dicom worklist resources
net platform dicom worklist net
service platform dicom worklist net service
manager platform dicom worklist net manager resources
'

status=0
folders=()
for folder in platform dicom worklist net service manager; do [ -d "$folder" ] && folders+=("$folder"); done
if ((${#folders[@]})); then
  grep -rn --include='*.cpp' --include='*.h' -E '^\s*#\s*include "' "${folders[@]}" |
    awk -v allowed="$allowed" '
      BEGIN {
        count = split(allowed, rows, "\n")
        for (i = 1; i <= count; ++i) {
          fields = split(rows[i], names, " ")
          for (j = 2; j <= fields; ++j) may[names[1] " " names[j]] = 1
          if (fields) list[names[1]] = substr(rows[i], length(names[1]) + 2)
        }
      }
      {
        split($0, parts, ":")
        file = parts[1]
        folder = file
        sub(/\/.*/, "", folder)
        header = $0
        sub(/^[^"]*"/, "", header)
        sub(/".*$/, "", header)
        if (index(header, "/") == 0) next  # a header of the same folder, included by its bare name
        top = header
        sub(/\/.*/, "", top)
        if (!((folder " " top) in may)) {
          printf "%s includes %s: %s may include only %s\n", file, header, folder, list[folder]
          bad = 1
        }
      }
      END { exit bad }' || status=1
fi
# The store is the only layer that speaks SQL: above it, neither SQLite nor the store's own SQLite
# wrappers are included.
if grep -rln --include='*.cpp' --include='*.h' \
  -E '#\s*include\s*(<sqlite3\.h>|"worklist/Sqlite(Statement|Connection)\.h")' net service manager 2>/dev/null; then
  echo "the files above include sqlite3.h or a worklist/Sqlite* header: only worklist/ speaks SQL"
  status=1
fi
exit $status
