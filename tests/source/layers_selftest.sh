#!/bin/sh
# layers.sh on small trees: a sound one passes, each kind of crossing fails
# and is named.
set -u
check=${1:?usage: layers_selftest.sh LAYERS_SH}
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
failed=0

# case NAME FILE TEXT EXPECTED(0 passes, 1 fails)
case_of() {
  name=$1 file=$2 text=$3 expected=$4
  tree="$scratch/$name"
  mkdir -p "$tree/catalogue" "$tree/framework" "$tree/utilities/ids"
  printf '#include "catalogue/records.h"\n' >"$tree/framework/ok.cpp"
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$text" >"$tree/$file"
  out=$(sh "$check" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "$name: exit $status, expected $expected: $out"
    failed=1
  elif [ "$expected" -eq 1 ] && ! printf '%s' "$out" | grep -q "$file"; then
    echo "$name: the crossing is not named: $out"
    failed=1
  fi
}

case_of sound utilities/ids/a.cpp '#include "platform/engine/include/cspdb32.h"' 0
case_of upward catalogue/a.h '#include "platform/engine/include/cspdb32.h"' 1
case_of framework_up framework/a.cpp '#include "utilities/utilities.h"' 1
case_of admin utilities/ids/a.cpp '#include "platform/engine/include/engine_admin.h"' 1
case_of raw_write framework/a.cpp 'int n = pwrite(fd, b, 4, 20);' 1
case_of data_file_open utilities/ids/a.cpp 'std::string p = CDB_GetDataFileName(7); int fd = open(p.c_str(), 0);' 1
case_of comment_only framework/a.cpp '// pwrite(fd, b, 4, 20) is the engine'"'"'s' 0

[ "$failed" -eq 0 ] && echo "layers.sh tells every kind of crossing from a sound tree."
exit "$failed"
