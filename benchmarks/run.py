"""Runs every benchmark module (bench_*.py) in this folder and prints its table."""
import importlib
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here))

selected = sys.argv[1:]
for path in sorted(here.glob("bench_*.py")):
    if selected and path.stem not in selected and path.stem[len("bench_"):] not in selected:
        continue
    importlib.import_module(path.stem).main()
