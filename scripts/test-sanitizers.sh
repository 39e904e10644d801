#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer (and
# the error-protocol checks) into its own virtual environment,
# build/venvs/sanitizers, and runs the whole test suite against it.
#
# The interpreter itself is not instrumented, so the sanitizer runtime is
# preloaded. PYTHONMALLOC=malloc hands every Python object to the sanitizer's
# allocator, so that a use of a freed object or a write past one is caught in
# the module's code. Leak detection is off: the interpreter keeps much of its
# memory until the process ends, on purpose; reference leaks are the test
# suite's own business (its reference-count checks). Any report stops the
# process, so a clean run is one that passes.
#
# Usage: scripts/test-sanitizers.sh [pytest arguments...]
# Environment: PYTHON (default python3), the interpreter to build for.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
venv=build/venvs/sanitizers

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q \
    --config-settings=cmake.define.ZORU_SANITIZE=ON \
    --config-settings=cmake.build-type=RelWithDebInfo \
    --config-settings=build-dir=build/cmake-sanitizers \
    '.[test]'

# The runtime the module was linked against, as the loader resolves it, and
# the C++ library: the sanitizer finds the C++ library's exception functions
# only when that is loaded from the start too.
module=$("$venv/bin/python" -c 'import importlib.util; print(importlib.util.find_spec("zoru_doziv").origin)')
asan=$(ldd "$module" | awk '/libasan/ { print $3 }')
cxx=$(ldd "$module" | awk '/libstdc\+\+/ { print $3 }')
if [ -z "$asan" ] || [ -z "$cxx" ]; then
    echo "test-sanitizers: $module is not linked against libasan and libstdc++" >&2
    exit 1
fi

export LD_PRELOAD="$asan $cxx"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
