"""Shared fixtures: the reference-leak check and small workbook builders."""
import gc
import os
import sys
from pathlib import Path

import pytest


def _find_samples():
    """Third-party sample workbooks live beside the project, never inside it."""
    candidates = [os.environ.get("ZORU_SAMPLES"),
                  Path(__file__).resolve().parents[1].parent / "shared" / "samples",
                  "/work/shared/samples"]
    for candidate in candidates:
        if candidate and Path(candidate).is_dir():
            return Path(candidate)
    return None


SAMPLES_DIR = _find_samples()


def _call_once(func, args, kwargs, raises):
    if raises is None:
        func(*args, **kwargs)
        return
    try:
        func(*args, **kwargs)
    except raises:
        pass
    else:
        raise AssertionError(f"{func!r} did not raise {raises!r}")


def check_no_leak(func, *args, raises=None, calls=2000, **kwargs):
    """Call func(*args, **kwargs) many times and fail if the reference counts of
    the arguments or the number of allocated memory blocks keep growing.

    With raises=SomeError, every call must raise it (the error path is checked).
    """
    watched = list(args) + list(kwargs.values())
    for _ in range(100):
        _call_once(func, args, kwargs, raises)
    gc.collect()
    refs_before = [sys.getrefcount(obj) for obj in watched]
    blocks_before = sys.getallocatedblocks()
    for _ in range(calls):
        _call_once(func, args, kwargs, raises)
    gc.collect()
    blocks_after = sys.getallocatedblocks()
    refs_after = [sys.getrefcount(obj) for obj in watched]
    assert refs_after == refs_before, f"argument reference counts grew: {refs_before} -> {refs_after}"
    # A leak of one object per call shows as at least `calls` blocks.
    assert blocks_after - blocks_before < calls // 4, (
        f"{blocks_after - blocks_before} memory blocks still allocated after {calls} calls")


@pytest.fixture
def no_leak():
    """check_no_leak(func, *args, raises=None, calls=2000, **kwargs)"""
    return check_no_leak


@pytest.fixture(scope="session")
def samples_dir():
    """The folder of third-party sample workbooks (xls/ and xlsx/); skips when absent."""
    if SAMPLES_DIR is None:
        pytest.skip("sample workbooks are not available on this machine")
    return SAMPLES_DIR
