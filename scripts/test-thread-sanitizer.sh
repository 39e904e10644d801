#!/usr/bin/env bash
# Builds the module with ThreadSanitizer for the free-threaded 3.14 (unpacked
# from ../shared/pythons into build/pythons) into its own virtual environment,
# build/venvs/thread-sanitizer, and runs tests there with the interpreter lock
# off (default: tests/test_free_threading.py).
#
# The interpreter is not instrumented, so the sanitizer runtime is preloaded
# and sees only the module's own memory accesses and the calls it intercepts.
# The locks that the interpreter takes for the module (critical sections and
# PyMutex) are marked for it in src/module/shared_access.hpp. The interpreter's
# own calls to intercepted functions (its allocator's malloc, memcpy, memset
# and thread starts) are suppressed: the sanitizer cannot see how the
# interpreter orders them, so they would be reported as races. Memory that the
# interpreter's allocator hands to one thread after another thread freed it
# would be reported too, as a race between the old object's reference count
# (read or written by the interpreter's inline atomics, in the module) and the
# new object's first writes: races that involve those atomics are suppressed.
# A plain write that races with a reference count of a live object would need
# the module to write into an object header, which it never does.
#
# Reports are written to build/thread-sanitizer/report.<pid>; the script
# prints them and fails when there is any.
# Usage: scripts/test-thread-sanitizer.sh [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
../shared/pythons/unpack.sh build/pythons >/dev/null
python=build/pythons/cpython-3.14.7t/bin/python3
venv=build/venvs/thread-sanitizer
reports=build/thread-sanitizer

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q \
    --config-settings=cmake.build-type=RelWithDebInfo \
    --config-settings=build-dir=build/cmake-thread-sanitizer \
    "--config-settings=cmake.define.CMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
    "--config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread" \
    '.[test]'

module=$("$venv/bin/python" -c 'import importlib.util; print(importlib.util.find_spec("zoru_doziv").origin)')
tsan=$(ldd "$module" | awk '/libtsan/ { print $3 }')
cxx=$(ldd "$module" | awk '/libstdc\+\+/ { print $3 }')
if [ -z "$tsan" ] || [ -z "$cxx" ]; then
    echo "test-thread-sanitizer: $module is not linked against libtsan and libstdc++" >&2
    exit 1
fi

rm -rf "$reports"
mkdir -p "$reports"
# The executable is matched by its path only (the interpreter is linked into it).
printf '%s\n' "called_from_lib:bin/python3.14" "race:_Py_atomic_*" >"$reports/suppressions"
if [ $# -eq 0 ]; then set -- tests/test_free_threading.py; fi
status=0
LD_PRELOAD="$tsan $cxx" PYTHON_GIL=0 \
    TSAN_OPTIONS="log_path=$reports/report:suppressions=$reports/suppressions:report_signal_unsafe=0" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" || status=1
if compgen -G "$reports/report.*" >/dev/null; then
    cat "$reports"/report.*
    echo "test-thread-sanitizer: $(cat "$reports"/report.* | grep -c 'WARNING: ThreadSanitizer') reports" >&2
    status=1
fi
exit $status
