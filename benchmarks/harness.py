"""Timing helpers shared by the benchmarks: every figure is a ratio against a
baseline measured in the same process, never an absolute time."""
import gc
import timeit
import tracemalloc


def best_time(func, number=None, repeat=7):
    """Best time per call of func() in seconds (minimum over `repeat` runs)."""
    timer = timeit.Timer(func)
    if number is None:
        number, _ = timer.autorange()
    gc.collect()
    return min(timer.repeat(repeat=repeat, number=number)) / number


def compare(label, ours, baselines, rows, **kwargs):
    """Time `ours` and each baseline (name -> callable) and append a row:
    (label, our time, {baseline: baseline time / our time})."""
    ours_time = best_time(ours, **kwargs)
    ratios = {name: best_time(func, **kwargs) / ours_time for name, func in baselines.items()}
    rows.append((label, ours_time, ratios))
    return ours_time, ratios


def print_table(title, rows):
    """Prints one line per case; a ratio above 1 means the module is faster."""
    print(f"\n{title}")
    for label, ours_time, ratios in rows:
        shown = "  ".join(f"{name}: {ratio:6.2f}x" for name, ratio in ratios.items())
        print(f"  {label:<44} {ours_time * 1e6:10.3f} us   {shown}")


def peak_memory(func):
    """The peak of memory traced by tracemalloc while func() runs, in bytes."""
    gc.collect()
    tracemalloc.start()
    try:
        func()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
