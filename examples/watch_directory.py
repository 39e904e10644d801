"""Watch a directory until something in it changes.

    python3 examples/watch_directory.py [DIRECTORY [SECONDS]]

With a DIRECTORY it waits up to SECONDS (default 60) for any change in it or
below it. Without arguments it watches a temporary folder while a timer thread
writes a file into it.
"""
from __future__ import annotations

import os
import sys
import tempfile
import threading
import time

import zoru_doziv


def wait_for_change(observer: zoru_doziv.FileSystemObserver, seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while not observer.changed:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def watch(folder: str, seconds: float) -> bool:
    # The path must be a str (not a pathlib.Path); recursive=True watches subfolders too.
    observer = zoru_doziv.FileSystemObserver(folder, recursive=True)
    try:
        changed = wait_for_change(observer, seconds)
        print("changed" if changed else f"no change within {seconds:g} s")
        observer.reset()  # clear the flag to wait for the next change
        return changed
    finally:
        observer.close()  # stops and joins watchdog's thread


def write_note(folder: str) -> None:
    with open(os.path.join(folder, "note.txt"), "w") as handle:
        handle.write("hello\n")


def main(arguments: list[str]) -> int:
    if arguments:
        seconds = float(arguments[1]) if len(arguments) > 1 else 60.0
        return 0 if watch(arguments[0], seconds) else 1
    with tempfile.TemporaryDirectory() as folder:
        timer = threading.Timer(0.2, write_note, args=(folder,))
        timer.start()
        try:
            return 0 if watch(folder, 10.0) else 1
        finally:
            timer.join()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
