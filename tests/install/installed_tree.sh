#!/bin/sh
# Installs the build into a scratch prefix and runs the installed programs:
# every file they need must be in the installed tree, among them the
# document utilities library that maint loads from its own directory when it
# deletes an insurance plan.
#
#   installed_tree.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d /tmp/cuspora-install-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
prefix="$work/prefix"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for f in bin/maint bin/Plandock bin/cspdb bin/cspsend bin/libCspDocUtils.so \
         share/applications/maint.desktop share/applications/plandock.desktop \
         share/icons/hicolor/scalable/apps/cuspora.svg; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done

# A practice with four unused insurance plans, two of them with a document.
bin="$prefix/bin"
data="$work/data"
printf 'correct horse battery\n' >"$work/pw"
chmod 600 "$work/pw"
"$bin/cspdb" init "$data" --admin admin --password-file "$work/pw" >/dev/null
"$bin/cspdb" load "$data" "$source/tests/maint/fixtures/insurance/plans.jsonl" >/dev/null
mkdir -p "$data/documents" "$work/export"
printf '4\t902\tcigna.pdf\tCigna contract\n4\t904\tguardian.pdf\tGuardian contract\n' \
  >"$data/documents/index.txt"
printf 'cigna' >"$data/documents/cigna.pdf"
printf 'guardian' >"$data/documents/guardian.pdf"

# Delete Cigna's plan, keep every other one.
cat >"$work/answers.txt" <<'ANSWERS'
command 98
dialog "Check Patient Insurance Plans"
  check 102
  press 1
dialog "Clear Unused Insurance Plans:"
  press 1
dialog "Clear Unused Insurance Plans:"
  press 130
dialog "Clear Unused Insurance Plans:"
  press 130
dialog "Clear Unused Insurance Plans:"
  press 130
message Cancel ~"view log file"
ANSWERS
CUSPORA_TODAY=2026-12-16 "$bin/maint" --data "$data" --export "$work/export" --user admin \
  --password-file "$work/pw" --script "$work/answers.txt" --transcript "$work/transcript.txt" \
  --no-snapshot >"$work/maint.out" 2>&1 ||
  { cat "$work/maint.out" "$work/transcript.txt" >&2; fail "the installed maint failed"; }

grep -q 'Cigna' "$work/export/chkinspl.log" || fail "the log does not name the deleted plan"
[ ! -e "$data/documents/cigna.pdf" ] ||
  fail "the installed maint left the deleted plan's document (library not loaded?)"
[ -e "$data/documents/guardian.pdf" ] || fail "the kept plan's document was deleted"
if grep -q '902' "$data/documents/index.txt"; then fail "the document index still lists plan 902"; fi
echo "installed tree: programs, library and menu entries present; plan document deleted"
