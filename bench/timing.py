"""The timing loop that the benchmark workers share: imported by the measuring subprocesses,
which find this folder on their PYTHONPATH."""
import gc
import time


def best(call, make, rounds, budget, max_loops):
    """Seconds per call of `call(make())`, the best of `rounds` rounds. Each round times as many
    calls as fit in its share of `budget` seconds (at most `max_loops`), on inputs made before the
    clock starts, after a collection."""
    call(make())
    call(make())
    gc.collect()
    argument = make()
    start = time.perf_counter()
    call(argument)
    once = time.perf_counter() - start
    loops = max(1, min(int(budget / rounds / max(once, 1e-9)), max_loops))
    result = float("inf")
    for _ in range(rounds):
        inputs = [make() for _ in range(loops)]
        gc.collect()
        start = time.perf_counter()
        for argument in inputs:
            call(argument)
        result = min(result, (time.perf_counter() - start) / loops)
        inputs = None
    return result
