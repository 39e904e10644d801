#!/usr/bin/env bash
# Builds the sdist and the wheel and checks that the wheel holds only the
# extension, the stubs and the metadata. Then installs the sdist into a fresh
# virtual environment, which compiles the extension there from scratch, and runs
# a smoke test: strict mypy on the examples that use no openpyxl types with mypy
# alone (as a user without the test extras has it), then, with the test extras,
# the demo and tests/test_package.py from the unpacked sdist.
# Needs the package index (for build, the build backend and the dependencies) and
# takes a few minutes, most of it compiling: the test suite leaves it to this script.
# Usage: scripts/check-sdist.sh [python3]
set -euo pipefail
cd "$(dirname "$0")/.."
python=${1:-python3}
work=build/check-sdist
rm -rf "$work/dist" "$work/venv" "$work/unpacked"
mkdir -p "$work/dist" "$work/unpacked"

step() { echo "== $*" >&2; }

step "tools"
[ -x "$work/tools/bin/python" ] || "$python" -m venv "$work/tools"
"$work/tools/bin/python" -m pip install -q build

step "sdist"
"$work/tools/bin/python" -m build --sdist --outdir "$work/dist" . >/dev/null
sdist=$(realpath "$(ls "$work"/dist/zoru_doziv-*.tar.gz)")
tar -tzf "$sdist" | sed 's|^[^/]*/||' | sort > "$work/sdist-files.txt"
for needed in pyproject.toml CMakeLists.txt README.md LICENSE stubs/zoru_doziv-stubs/__init__.pyi \
              stubs/stubtest-allowlist.txt src/module/module.cpp examples/demo.py tests/test_package.py; do
    grep -qx "$needed" "$work/sdist-files.txt" || { echo "the sdist lacks $needed" >&2; exit 1; }
done
if grep -q '^build/' "$work/sdist-files.txt"; then echo "the sdist holds build/" >&2; exit 1; fi
echo "sdist: $sdist ($(wc -l < "$work/sdist-files.txt") files)"

step "wheel"
"$work/tools/bin/python" -m pip wheel -q --no-deps -w "$work/dist" .
wheel=$(ls "$work"/dist/zoru_doziv-*.whl)
"$work/tools/bin/python" - "$wheel" <<'EOF'
import sys, sysconfig, zipfile
wheel = sys.argv[1]
names = sorted(zipfile.ZipFile(wheel).namelist())
print(f"wheel: {wheel}")
for name in names:
    print("   ", name)
dist_info = "zoru_doziv-0.1.0.dist-info/"
expected = {"zoru_doziv" + sysconfig.get_config_var("EXT_SUFFIX"), "zoru_doziv-stubs/__init__.pyi"}
expected |= {dist_info + name for name in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")}
if set(names) != expected:
    sys.exit(f"unexpected wheel contents: extra {sorted(set(names) - expected)}, missing {sorted(expected - set(names))}")
EOF

step "fresh virtual environment from the sdist"
"$python" -m venv "$work/venv"
# The venv's own python: resolving its symlink would reach the base interpreter.
venv_python="$PWD/$work/venv/bin/python"
# --no-cache-dir: build the extension from the sdist, not from pip's wheel cache.
start=$(date +%s)
"$venv_python" -m pip install -q --no-cache-dir "$sdist"
echo "sdist build and install: $(( $(date +%s) - start )) s"
tar -xzf "$sdist" -C "$work/unpacked" --strip-components=1
cd "$work/unpacked"

step "strict mypy without the typing packages of the test extras"
"$venv_python" -m pip install -q mypy
"$venv_python" -m mypy --strict --no-incremental \
    examples/background_call.py examples/dispatch_event.py examples/watch_directory.py

step "smoke test with the test extras"
"$venv_python" -c '
from importlib.metadata import requires
for requirement in requires("zoru_doziv") or []:
    name, _, marker = requirement.partition(";")
    if "extra == \"test\"" in marker:
        print(name.strip())
' > test-extras.txt
"$venv_python" -m pip install -q -r test-extras.txt
"$venv_python" examples/demo.py > /dev/null 2>&1
"$venv_python" -m pytest -q -p no:cacheprovider tests/test_package.py
echo "== sdist checks passed" >&2
