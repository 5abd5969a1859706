"""Ending the interpreter while daemon threads are inside calls of tavu."""
import concurrent.futures

import pytest

from conftest import run_script

# Six daemon threads call one entry point in a loop whose argument conversion runs Python code
# that gives the interpreter lock up; the main thread ends as soon as each has finished a call.
# CPython ends a daemon thread that asks for the lock back during finalization by unwinding its
# stack (pthread_exit), through our frames. "cleared": the program took every exit function away
# (atexit._clear()) before it ends, so nothing registered there can prepare the module.
EXIT_SCRIPT = """
import atexit, sys, threading, time
import tavu

class Samples:
    def __len__(self):
        return 12
    def __getitem__(self, i):
        raise IndexError(i)
    def __iter__(self):
        for i in range(12):
            time.sleep(0)
            yield 0.5 + i

class Slow:
    def __init__(self, value):
        self.value = value
    def __float__(self):
        time.sleep(0)
        return float(self.value)
    def __index__(self):
        time.sleep(0)
        return self.value

hilbert = tavu.LegendreToHilbertBasis(8, 4, 2, "sine")
call = {
    "function, iterated sequence": lambda: tavu.h12_seminorm(Samples()),
    "method, list items": lambda: hilbert.apply([Slow(0.5)] * 12),
    "constructor, index argument": lambda: tavu.LegendreBasis(Slow(2), 4, 1.0),
}[sys.argv[1]]
running = threading.Semaphore(0)

def work():
    call()
    running.release()
    while True:
        call()

for _ in range(6):
    threading.Thread(target=work, daemon=True).start()
for _ in range(6):
    running.acquire()
if sys.argv[2:] == ["cleared"]:
    atexit._clear()
"""

# Exit functions run by hand while the program goes on: every reference a call takes is still
# given back (a leaked one would keep `item` alive).
EARLY_EXIT_FUNCTIONS_SCRIPT = """
import atexit, gc, weakref
import tavu

class Number:
    def __float__(self):
        return 0.5

atexit._run_exitfuncs()
item = Number()
alive = weakref.ref(item)
assert tavu.h12_seminorm([item] * 64) == tavu.h12_seminorm([0.5] * 64)
del item
for _ in range(3):  # PyPy frees an object that C code referred to over more than one collection
    gc.collect()
print(alive() is None)
"""


@pytest.mark.parametrize("call, exit_functions", [
    ("function, iterated sequence", "kept"),
    ("function, iterated sequence", "cleared"),
    ("method, list items", "kept"),
    ("constructor, index argument", "kept"),
])
def test_daemon_threads_inside_calls_end_quietly_at_exit(call, exit_functions):
    runs = 20
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        done = list(pool.map(lambda _: run_script(EXIT_SCRIPT, call, exit_functions), range(runs)))
    failed = [(d.returncode, d.stderr) for d in done if d.returncode != 0 or d.stderr]
    assert not failed, f"{len(failed)} of {runs} runs failed; first: {failed[0]}"


def test_references_are_given_back_after_exit_functions_ran_early():
    done = run_script(EARLY_EXIT_FUNCTIONS_SCRIPT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True"]
