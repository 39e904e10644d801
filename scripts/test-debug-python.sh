#!/usr/bin/env bash
# Builds the module as a Debug build (with the error-protocol checks) for a
# debug interpreter, Debian's python3.11-dbg by default, in its own virtual
# environment, build/venvs/debug-python, and runs the whole test suite there.
# The debug interpreter checks reference counts, the lock and its own
# invariants as it runs.
#
# Set-up (Debian): apt-get install python3.11-dbg python3.11-dev
# Usage: scripts/test-debug-python.sh [pytest arguments...]
# Environment: PYTHON (default python3.11-dbg), the debug interpreter to use.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3.11-dbg}
venv=build/venvs/debug-python

if ! "$python" -c 'import sys; sys.exit(not hasattr(sys, "gettotalrefcount"))'; then
    echo "test-debug-python: $python is not a debug interpreter (apt-get install python3.11-dbg python3.11-dev)" >&2
    exit 1
fi
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -W ignore::ResourceWarning -m pip install -q \
    --config-settings=cmake.build-type=Debug \
    --config-settings=build-dir=build/cmake-debug-python \
    '.[test]'
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
