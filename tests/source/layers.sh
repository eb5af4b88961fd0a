#!/bin/sh
# The layers of the code, bottom to top:
#   0 catalogue/                               tables, record layouts, the JSON record form
#   1 platform/                                engine, desktop layer, utility library, snapshots
#   2 db/                                      the ISAM access layer
#   3 framework/                               what the utilities share
#   4 utilities/ viewer/ cdt2005/ import/      the utilities, patient viewer, code update, importer
#   5 shell/ tools/                            the programs
# Fails, naming the lines, when
#   - a file includes a header of a layer above its own;
#   - a utility, the viewer, the code update or the importer includes the
#     engine's administration header (they use the programs' interface);
#   - code outside the engine reads, writes or maps a database file itself:
#     pread, pwrite or mmap outside the engine, or an open of a path made
#     from a table's data file name.
# Snapshots (platform/snapshot) copy, link and compare whole database files
# as bytes while they hold the database; they never read a record from them.
# Files that name a data file and open other files (the demo's plan
# documents and exchange samples) are listed in `others` below, and so is
# Rebuild Ins Payment Table, which sets the payment table's files aside and
# reads the records back from that copy (the engine tells it where they
# end); moving that into the engine is still to do.
# Tests, benchmarks and fuzz targets may reach into any layer.
set -u
root=${1:?usage: layers.sh SOURCE_DIR}
cd "$root" || exit 2

files=$(find catalogue platform db framework utilities viewer cdt2005 import shell tools \
  -name tests -prune -o \( -name '*.cpp' -o -name '*.h' \) -print 2>/dev/null | sort)
[ -n "$files" ] || { echo "no sources under $root" >&2; exit 2; }

hits=$(awk '
  function layer(path) {
    if (path ~ /^catalogue\//) return 0
    if (path ~ /^platform\//) return 1
    if (path ~ /^db\//) return 2
    if (path ~ /^framework\//) return 3
    if (path ~ /^(utilities|viewer|cdt2005|import)\//) return 4
    if (path ~ /^(shell|tools)\//) return 5
    return -1
  }
  BEGIN {
    others["tools/cspdb/demo_insurance.cpp"] = 1  # plan documents of the demo
    others["tools/cspdb/demo_import.cpp"] = 1     # the demo exchange files
  }
  FNR == 1 { own = layer(FILENAME); engine = (FILENAME ~ /^platform\/engine\//);
             snapshot = (FILENAME ~ /^platform\/snapshot\//); }
  /^[ \t]*\/\// { next }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    header = $0; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
    theirs = layer(header)
    if (theirs > own)
      printf "%s:%d: includes %s, a layer above its own\n", FILENAME, FNR, header
    if (own == 4 && header ~ /engine_admin\.h$/)
      printf "%s:%d: includes the engine administration header\n", FILENAME, FNR
    next
  }
  !engine && /(^|[^A-Za-z0-9_])(pread|pwrite|mmap)[ \t]*\(/ {
    printf "%s:%d: reads, writes or maps a file outside the engine: %s\n", FILENAME, FNR, $0
  }
  !engine && !snapshot && /GetDataFileName/ { datanamed[FILENAME] = 1 }
  !engine && !snapshot && /(^|[^A-Za-z0-9_])(open|fopen)[ \t]*\(/ { opens[FILENAME] = opens[FILENAME] FNR " " }
  END {
    for (f in datanamed)
      if ((f in opens) && !(f in others))
        printf "%s: opens files and names a table data file (lines %s)\n", f, opens[f]
  }
' $files)

if [ -n "$hits" ]; then
  echo "$hits"
  echo "These lines cross the layers (docs/architecture.md) or touch database files" >&2
  echo "outside the engine; use the engine's interface instead." >&2
  exit 1
fi
echo "Every include keeps to the layers; no database file is touched outside the engine."
