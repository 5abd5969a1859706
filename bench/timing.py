"""The timing loops that every benchmark shares.

`best` times one function; `alternated` times several side by side, round by round, so that a
burst of load from elsewhere spoils one round of every variant alike instead of all the rounds of
one of them, and each variant keeps its best round.
"""
import gc
import math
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


_LOOP_SOURCE = """
def run(call, inputs, perf_counter):
    start = perf_counter()
    for argument in inputs:
        call(argument)
    return perf_counter() - start
"""


def _own_loop():
    """A timing loop compiled anew, so that every variant has a code object of its own: PyPy's
    JIT traces a loop per code object, and one shared loop would be traced for whichever call it
    met first and bridged for the others."""
    namespace = {}
    exec(compile(_LOOP_SOURCE, "<timing loop>", "exec"), namespace)
    return namespace["run"]


class Variant:
    """One contender of an alternated timing: `call(make())` is what is timed per call; `items`
    is the size of one input (bounds the memory of a round's inputs); with `collect`, the round
    ends with dropping its inputs and a gc.collect() inside the timing (PyPy: the freeing of what
    the calls left behind is then part of the figure)."""

    def __init__(self, name, call, make, items=1, collect=False):
        self.name, self.call, self.make, self.items, self.collect = name, call, make, items, collect
        self.loop = _own_loop()


def alternated(variants, rounds, budget, max_items_per_round=2**22, slow_seconds=2.0):
    """Best seconds per call of every variant, {name: seconds}. After an untimed round, the
    variants take turns: round r times each once (in an order rotated by r), a batch of calls on inputs made before the clock
    starts, after a collection. Each batch lasts about budget / rounds seconds (at most
    max_items_per_round input items); when the rounds would take more than `slow_seconds` for a
    variant, every variant gets fewer rounds, at least 3."""
    once = {}
    for variant in variants:  # first calls: JIT, first plans, first touches of memory
        variant.call(variant.make())
        variant.call(variant.make())
        gc.collect()
        argument = variant.make()
        start = time.perf_counter()
        variant.call(argument)
        once[variant.name] = max(time.perf_counter() - start, 1e-9)
        argument = None
    slowest = max(once.values())
    if slowest * rounds > slow_seconds:
        rounds = max(3, min(rounds, int(slow_seconds / slowest)))
    loops = {v.name: max(1, min(int(budget / rounds / once[v.name]),
                                max_items_per_round // max(v.items, 1)))
             for v in variants}
    for variant in variants:  # one untimed round: PyPy's JIT compiles the loop and the call
        variant.loop(variant.call, [variant.make() for _ in range(loops[variant.name])], time.perf_counter)
    result = {v.name: math.inf for v in variants}
    for r in range(rounds):
        shift = r % len(variants)
        for variant in variants[shift:] + variants[:shift]:
            count = loops[variant.name]
            inputs = [variant.make() for _ in range(count)]
            gc.collect()
            if variant.collect:
                start = time.perf_counter()
                variant.loop(variant.call, inputs, time.perf_counter)
                inputs = None
                gc.collect()
                elapsed = time.perf_counter() - start
            else:
                elapsed = variant.loop(variant.call, inputs, time.perf_counter)
            result[variant.name] = min(result[variant.name], elapsed / count)
            inputs = None
    return result
