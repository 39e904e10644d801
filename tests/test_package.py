"""The package as a user installs it: what the wheel holds, its metadata, the
type stubs (checked against the module by mypy's stubtest, and found by mypy
and pyright), and the example scripts, each run in its own interpreter."""
import ast
import importlib.metadata
import importlib.util
import inspect
import json
import re
import textwrap
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import zoru_doziv

ROOT = Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"
ALLOWLIST = ROOT / "stubs" / "stubtest-allowlist.txt"
DISTRIBUTION = importlib.metadata.distribution("zoru_doziv")
INSTALLED = {file.as_posix(): file for file in DISTRIBUTION.files or []}
STUB_FILE = "zoru_doziv-stubs/__init__.pyi"
EXTENSION_FILE = "zoru_doziv" + sysconfig.get_config_var("EXT_SUFFIX")
DIST_INFO = f"zoru_doziv-{DISTRIBUTION.version}.dist-info/"


def run(args, cwd, timeout=120, env=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          env=env, stdin=subprocess.DEVNULL)


def has_module(name):
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:
        return False


# ---- What the wheel installed ---------------------------------------------------
# The distribution's RECORD lists every file that came out of the wheel, plus the
# few that pip adds on installation.

def test_the_wheel_holds_the_extension_the_stubs_and_the_metadata():
    outside_metadata = {name for name in INSTALLED if not name.startswith(DIST_INFO)}
    assert outside_metadata == {EXTENSION_FILE, STUB_FILE}
    metadata_files = {name[len(DIST_INFO):] for name in INSTALLED if name.startswith(DIST_INFO)}
    assert {"METADATA", "WHEEL", "RECORD", "licenses/LICENSE"} <= metadata_files
    added_by_installer = {"INSTALLER", "REQUESTED", "direct_url.json"}
    assert metadata_files - {"METADATA", "WHEEL", "RECORD", "licenses/LICENSE"} <= added_by_installer


def test_the_imported_module_is_the_installed_extension():
    assert Path(zoru_doziv.__file__).resolve() == Path(DISTRIBUTION.locate_file(INSTALLED[EXTENSION_FILE])).resolve()


def test_metadata_names_licence_repository_classifiers_and_keywords():
    metadata = DISTRIBUTION.metadata
    assert metadata["License-Expression"] == "MIT"
    assert metadata["License-File"] == "LICENSE"
    assert "Repository, https://github.com/zoru-doziv/zoru_doziv" in metadata.get_all("Project-URL")
    classifiers = metadata.get_all("Classifier")
    for minor in range(9, 16):
        assert f"Programming Language :: Python :: 3.{minor}" in classifiers
    assert "Typing :: Typed" in classifiers
    assert {"spreadsheet", "xlsx", "xls"} <= set(metadata["Keywords"].split(","))
    assert metadata["Requires-Python"] == ">=3.9"


def test_long_description_is_the_readme():
    metadata = DISTRIBUTION.metadata
    assert metadata["Description-Content-Type"] == "text/markdown"
    # From 3.15 importlib.metadata moves the body into a Description field.
    description = metadata["Description"] or metadata.get_payload()
    assert description.splitlines()[0] == "# zoru_doziv"
    readme = ROOT / "README.md"
    if readme.is_file():
        headings = [line for line in readme.read_text(encoding="utf-8").splitlines() if line.startswith("## ")]
        assert headings and all(heading in description.splitlines() for heading in headings)


def test_licence_file_is_mit():
    licence = Path(DISTRIBUTION.locate_file(INSTALLED[DIST_INFO + "licenses/LICENSE"]))
    assert licence.read_text(encoding="utf-8").startswith("MIT License")


# ---- The stubs -------------------------------------------------------------------

def stub_tree():
    return ast.parse(Path(DISTRIBUTION.locate_file(INSTALLED[STUB_FILE])).read_text(encoding="utf-8"))


def defined_names(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets if isinstance(target, ast.Name))
        elif isinstance(node, ast.ImportFrom):
            # Only "import X as X" re-exports a name from a stub.
            names.update(alias.asname for alias in node.names if alias.asname == alias.name)
    return names


def public_classes():
    return {name: value for name, value in vars(zoru_doziv).items()
            if inspect.isclass(value) and not name.startswith("_") and value.__module__ == "zoru_doziv"}


def test_stub_names_every_public_name_of_the_module():
    public = {name for name in vars(zoru_doziv) if not name.startswith("_")}
    stub_public = {name for name in defined_names(stub_tree().body) if not name.startswith("_")}
    assert public == stub_public
    assert {"Enum", "lt"} <= stub_public


@pytest.mark.parametrize("class_name", sorted(public_classes()))
def test_stub_class_describes_every_member(class_name):
    cls = public_classes()[class_name]
    stub_class = next(node for node in stub_tree().body if isinstance(node, ast.ClassDef) and node.name == class_name)
    # __slotnames__ is copyreg's cache, left in the class by copying or pickling an instance.
    members = {name for name in vars(cls)
               if name not in {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__slotnames__"}
               and not name.startswith(f"_{class_name}__")}
    if class_name == "Progress":
        members |= set(vars(zoru_doziv.Progress()))
    assert members <= defined_names(stub_class.body)


needs_mypy = pytest.mark.skipif(not has_module("mypy.stubtest"),
                                reason="mypy is not installed (pip install '.[test]')")


@pytest.fixture(scope="module")
def mypy_dir(tmp_path_factory):
    """One working folder, and so one .mypy_cache, for every mypy run here."""
    return tmp_path_factory.mktemp("mypy")


@needs_mypy
def test_stubtest_finds_the_stubs_consistent_with_the_module(mypy_dir):
    # Some allowlist entries concern one mypy release only; the next test keeps
    # the module's own entries honest.
    result = run([sys.executable, "-m", "mypy.stubtest", "zoru_doziv", "--allowlist", str(ALLOWLIST),
                  "--ignore-unused-allowlist"], mypy_dir)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 1 module" in result.stdout


def allowlisted_functions():
    entries = [line.strip() for line in ALLOWLIST.read_text().splitlines()]
    return [entry for entry in entries if entry.startswith("zoru_doziv.") and not entry.startswith("zoru_doziv.Enum.")]


@pytest.mark.parametrize("entry", allowlisted_functions())
def test_allowlisted_parameter_is_positional_only_in_calls_but_not_in_signatures(entry):
    function = zoru_doziv
    for part in entry.split(".")[1:]:
        function = getattr(function, part)
    (parameter,) = inspect.signature(function).parameters.values()
    # Once the signature says positional-only, the allowlist entry must go.
    assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        function(**{parameter.name: zoru_doziv.Progress.Status})


# A typed caller: what a type checker infers from the installed stubs, and the
# calls it must refuse because they fail at run time.
CALLER = '''\
import pathlib
import zoru_doziv

reveal_type(zoru_doziv.hex_to_bytes("01 ab", " "))
reveal_type(zoru_doziv.ExcelBook("a.xlsx").get_sheet(0))
reveal_type(zoru_doziv.enum_members(zoru_doziv.Progress.Status))
reveal_type(zoru_doziv.CIDict(Name=1))
zoru_doziv.ExcelBook(pathlib.Path("a.xlsx"))  # error: paths must be str
zoru_doziv.bool_list_2_int(bools=[True])  # error: positional only
zoru_doziv.ThreadProxy(True, pow, 2)  # error: pow needs a second argument
'''
EXPECTED_TYPES = ["bytes", "ExcelSheet", "list[", "Status", "CIDict[str, int]"]
ERROR_LINES = [8, 9, 10]


@needs_mypy
def test_mypy_reads_the_installed_stubs(mypy_dir):
    (mypy_dir / "caller.py").write_text(CALLER)
    result = run([sys.executable, "-m", "mypy", "--strict", "caller.py"], mypy_dir)
    # Older mypy releases print builtin types as builtins.<name>.
    output = (result.stdout + result.stderr).replace("builtins.", "")
    assert "Cannot find implementation or library stub" not in output
    revealed = [line for line in output.splitlines() if "Revealed type is" in line]
    assert len(revealed) == 4, output
    for expected in EXPECTED_TYPES:
        assert expected in "\n".join(revealed), output
    error_lines = sorted({int(line.split(":")[1]) for line in output.splitlines() if ": error:" in line})
    assert error_lines == ERROR_LINES, output


def pyright_command():
    if not has_module("pyright") or shutil.which("node") is None:
        return None
    return [sys.executable, "-m", "pyright"]


@pytest.mark.skipif(pyright_command() is None, reason="pyright or node is not available")
def test_pyright_reads_the_installed_stubs(tmp_path):
    (tmp_path / "caller.py").write_text(CALLER)
    # No version check against the package index: the test stays offline.
    env = dict(os.environ, PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    result = run(pyright_command() + ["--outputjson", "--pythonpath", sys.executable, "caller.py"], tmp_path, env=env)
    report = json.loads(result.stdout)
    diagnostics = report["generalDiagnostics"]
    assert not [d for d in diagnostics if "could not be resolved" in d["message"]], diagnostics
    revealed = [d["message"] for d in diagnostics if d["severity"] == "information"]
    assert len(revealed) == 4, diagnostics
    for expected in EXPECTED_TYPES:
        assert expected in "\n".join(revealed), diagnostics
    error_lines = sorted({d["range"]["start"]["line"] + 1 for d in diagnostics if d["severity"] == "error"})
    assert error_lines == ERROR_LINES, diagnostics


@needs_mypy
def test_examples_pass_mypy_strict(mypy_dir):
    result = run([sys.executable, "-m", "mypy", "--strict", str(EXAMPLES)], mypy_dir)
    assert result.returncode == 0, result.stdout + result.stderr


# ---- The examples --------------------------------------------------------------

EXAMPLE_OUTPUT = {
    "demo.py": ["changed after writing a file       -> True", "ThreadProxy(True, sum, [1, 2, 3])  -> 6"],
    "read_sheet_rows.py": ["4 rows x 3 columns", "top-left cell: Item", "['washers', 300, None]"],
    "table_records.py": ["e2 -> {'Id': 'e2', 'Name': 'Bob', 'Team': 'support'}", "sales -> Eve",
                         "limited: [{'Id': 'e1', 'Name': 'Ann'}]"],
    "write_cells.py": ["saved: [['sensor', 'value'], ['north', 12.5], ['south', 9.75]]"],
    "background_call.py": ["not finished after 10 ms; ready = False", "result: 144 ready = True",
                           "the function raised: invalid literal", "sum: 6"],
    "watch_directory.py": ["changed"],
    "dispatch_event.py": ["AuditLog.record -> 1", "3 handlers, then 2", "after unsubscribe_all: {}"],
}


# The demo ends by showing a traceback on purpose.
EXAMPLE_STDERR = {"demo.py": "in zoru_doziv.hex_to_bytes\nValueError: invalid literal for int() with base 16: '0x'\n"}


def run_example(name, *arguments, cwd):
    return run([sys.executable, str(EXAMPLES / name), *arguments], cwd, timeout=60)


def test_every_example_is_run_here():
    assert sorted(EXAMPLE_OUTPUT) == sorted(path.name for path in EXAMPLES.glob("*.py"))


@pytest.mark.parametrize("name", sorted(EXAMPLE_OUTPUT))
def test_example_runs_quietly(name, tmp_path):
    result = run_example(name, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    for expected in EXAMPLE_OUTPUT[name]:
        assert expected in result.stdout
    # The expected DeprecationWarnings of openpyxl are filtered, nothing else is said.
    if name in EXAMPLE_STDERR:
        assert result.stderr.endswith(EXAMPLE_STDERR[name])
        assert "Warning" not in result.stderr
    else:
        assert result.stderr == ""


def test_read_sheet_rows_reads_a_given_xls_file(tmp_path):
    xlwt = pytest.importorskip("xlwt")
    book = xlwt.Workbook()
    sheet = book.add_sheet("Prices")
    for row, values in enumerate([("fruit", "price"), ("apple", 1.5), ("pear", 2.0)]):
        for column, value in enumerate(values):
            sheet.write(row, column, value)
    path = tmp_path / "prices.xls"
    book.save(str(path))
    result = run_example("read_sheet_rows.py", str(path), "Prices", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "sheets: ['Prices']" in result.stdout
    assert "['pear', 2.0]" in result.stdout


def test_watch_directory_reports_a_quiet_directory(tmp_path):
    result = run_example("watch_directory.py", str(tmp_path), "0.3", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert "no change within 0.3 s" in result.stdout


# ---- The README's examples ------------------------------------------------------

def readme_examples():
    readme = ROOT / "README.md"
    if not readme.is_file():
        return []
    blocks = re.findall(r"^ *```python\n(.*?)^ *```", readme.read_text(encoding="utf-8"), re.S | re.M)
    return [textwrap.dedent(block) for block in blocks]


def test_readme_has_examples():
    assert len(readme_examples()) >= 4


@pytest.mark.parametrize("index", range(len(readme_examples())))
def test_readme_example_runs(index, tmp_path):
    result = run([sys.executable, "-c", readme_examples()[index]], tmp_path, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
