#!/usr/bin/env bash
# Runs the sheet tests under each openpyxl release that the whole-sheet reads
# were verified against (3.1.0, 3.1.2 and 3.1.5 by default), each in its own
# virtual environment under build/openpyxl-venvs/: the package is installed
# with its test extras, then openpyxl is pinned to the release.
# Usage: scripts/test-openpyxl-releases.sh [-r RELEASE]... [pytest arguments...]
# PYTHON selects the interpreter (default: python3).
set -uo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
releases=()
while [ $# -gt 0 ] && [ "$1" = "-r" ]; do
    releases+=("$2")
    shift 2
done
[ ${#releases[@]} -gt 0 ] || releases=(3.1.0 3.1.2 3.1.5)
status=0

for release in "${releases[@]}"; do
    venv=build/openpyxl-venvs/$release
    echo "== openpyxl $release: $python" >&2
    if { [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; } &&
       "$venv/bin/python" -m pip install -q '.[test]' >&2 &&
       "$venv/bin/python" -m pip install -q "openpyxl==$release" >&2 &&
       "$venv/bin/python" -c "import openpyxl, sys; sys.exit(openpyxl.__version__ != '$release')" &&
       "$venv/bin/python" -m pytest -q tests/test_sheets.py "$@"; then
        echo "== openpyxl $release: passed"
    else
        echo "== openpyxl $release: FAILED"
        status=1
    fi
done
exit $status
