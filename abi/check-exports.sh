#!/usr/bin/env bash
# check-exports.sh LIBRARY [IMPORT-REGEX]
# Checks a built libmpaframe (any ELF target, through llvm-readelf): it exports
# exactly the names in abi/exports.txt, unversioned, and nothing else; with an
# IMPORT-REGEX (extended, matched against whole names) every undefined dynamic
# symbol must match it. Prints the exports and the imports.
set -eu
lib=$1
allowed_imports=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
readelf=$(command -v llvm-readelf || command -v llvm-readelf-14 || echo /usr/lib/llvm-14/bin/llvm-readelf)

# Columns of --dyn-syms: Num: Value Size Type Bind Vis Ndx Name. Section and
# file symbols and the null entry are not names.
symbols=$("$readelf" --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $4 != "SECTION" && $4 != "FILE" && $8 != "" {print $7, $8}')
exports=$(awk '$1 != "UND" {print $2}' <<<"$symbols" | sort)
imports=$(awk '$1 == "UND" {sub(/@.*/, "", $2); print $2}' <<<"$symbols" | sort -u)

echo "exports: $(tr '\n' ' ' <<<"$exports")"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
status=0
if ! diff <(sed 's/@.*//' <<<"$exports") <(sort "$here/exports.txt") >/dev/null; then
  echo "FAIL: exported names differ from abi/exports.txt:" >&2
  diff <(sed 's/@.*//' <<<"$exports") <(sort "$here/exports.txt") >&2 || true
  status=1
fi
if grep -q '@' <<<"$exports"; then
  echo "FAIL: exported names carry symbol versions" >&2
  status=1
fi
if [ -n "$allowed_imports" ]; then
  unexpected=$(grep -Ev "^($allowed_imports)\$" <<<"$imports" || true)
  if [ -n "$unexpected" ]; then
    echo "FAIL: unexpected imports: $(tr '\n' ' ' <<<"$unexpected")" >&2
    status=1
  fi
fi
exit $status
