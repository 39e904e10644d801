#!/usr/bin/env bash
# Builds the module and runs the test suite on every supported CPython: 3.9 to 3.13
# from pyenv, 3.14 and 3.15 from ../shared/pythons (unpacked into build/pythons),
# each in its own virtual environment under build/venvs/. On the free-threaded
# 3.14 it runs the suite with the interpreter lock off (PYTHON_GIL=0), as a
# program that uses the module there runs.
# Usage: scripts/test-all-pythons.sh [pytest arguments...]
set -uo pipefail
cd "$(dirname "$0")/.."
root=${PYENV_ROOT:-$HOME/.pyenv}
status=0

# Creates (once) a virtual environment for $2 named $1, installs the package into it.
prepare() {
    local name=$1 python=$2 extras=$3 venv=build/venvs/$1
    echo "== $name: $python" >&2
    { [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; } &&
        "$venv/bin/python" -m pip install -q ".$extras" >&2 &&
        echo "$venv/bin/python"
}

run_suite() {
    local name=$1 python=$2 venv_python
    shift 2
    if ! venv_python=$(prepare "$name" "$python" '[test]') ||
       ! "$venv_python" -m pytest -q "$@"; then
        echo "== $name: FAILED"
        status=1
    fi
}

for minor in 9 10 11 12 13; do
    python=$(ls -d "$root"/versions/3."$minor".*/bin/python3 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$python" ]; then
        echo "== 3.$minor: not installed, skipped"
        continue
    fi
    run_suite "3.$minor" "$python" "$@"
done

shared=../shared/pythons
if [ -x "$shared/unpack.sh" ]; then
    "$shared/unpack.sh" build/pythons >/dev/null || status=1
    run_suite 3.14 build/pythons/cpython-3.14.7/bin/python3 "$@"
    run_suite 3.15 build/pythons/cpython-3.15.0rc1/bin/python3 "$@"
    PYTHON_GIL=0 run_suite 3.14t build/pythons/cpython-3.14.7t/bin/python3 "$@"
else
    echo "== 3.14, 3.15, 3.14t: $shared not found, skipped"
    status=1
fi
exit $status
