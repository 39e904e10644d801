#!/usr/bin/env bash
# Builds the module and runs the test suite on every CPython 3.9 to 3.13 that
# pyenv holds, each in its own virtual environment under build/venvs/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=${PYENV_ROOT:-$HOME/.pyenv}
status=0
for minor in 9 10 11 12 13; do
    python=$(ls -d "$root"/versions/3."$minor".*/bin/python3 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$python" ]; then
        echo "== 3.$minor: not installed, skipped"
        continue
    fi
    venv=build/venvs/3.$minor
    echo "== 3.$minor: $python"
    if ! { [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; } ||
       ! "$venv/bin/python" -m pip install -q '.[test]' ||
       ! "$venv/bin/python" -m pytest -q "$@"; then
        echo "== 3.$minor: FAILED"
        status=1
    fi
done
exit $status
