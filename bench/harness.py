"""What the benchmark scripts share: their options, finding and loading the modules they compare,
the load average printed beside every table, and the summaries of ratios.

Options, the same in every script:
  --module DIR     a module to measure; repeat it to compare several in one run
  --before DIR --after DIR
                   the same as --module DIR --module DIR, labelled "before" and "after"
  --quick          a short run: fewer sizes and rounds (what CI runs, to keep the scripts working)
DIR is a build tree (scripts/build DIR: the module is taken from DIR/python/tavu_pypy or
DIR/python/tavu_cpython, whichever fits the interpreter) or a folder holding the module itself.
Without any, the build tree `build` of this checkout is measured.

Two builds of the module, both named tavu, live in one process side by side: each shared object
is loaded under its own spec and the module objects are kept here, never in sys.modules. Their
objects do not mix (a method of one refuses an instance of the other), and each has its own
private FFTW planner and worker pool.
"""
import argparse
import glob
import importlib.machinery
import importlib.util
import json
import os
import platform
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
PYPY = platform.python_implementation() == "PyPy"
LISTED = 12  # cases below 1 named in a summary; the rest are counted


def parser(description=None):
    """An argument parser holding the common options; scripts add their own and call `parse`."""
    result = argparse.ArgumentParser(description=description)
    result.add_argument("--module", action="append", default=[], metavar="DIR",
                        help="build tree or module folder to measure (repeatable)")
    result.add_argument("--before", metavar="DIR", help="build tree or module folder: 'before'")
    result.add_argument("--after", metavar="DIR", help="build tree or module folder: 'after'")
    result.add_argument("--quick", action="store_true", help="short run (fewer sizes and rounds)")
    return result


def parse(arguments_parser, argv=None):
    """Parsed options; `options.modules` is the list of (label, DIR) to measure, in order."""
    options = arguments_parser.parse_args(argv)
    modules = [(f"m{i + 1}" if len(options.module) > 1 else "tavu", d) for i, d in enumerate(options.module)]
    if options.before:
        modules.append(("before", options.before))
    if options.after:
        modules.append(("after", options.after))
    if (options.before is None) != (options.after is None):
        arguments_parser.error("--before and --after go together")
    if not modules:
        modules = [("tavu", os.path.join(ROOT, "build"))]
    options.modules = modules
    return options


def interpreter_folder(pypy):
    return "tavu_pypy" if pypy else "tavu_cpython"


def module_folder(directory, pypy=PYPY):
    """The folder holding the module built for this interpreter (PyPy or CPython), from a build
    tree or a module folder; None when there is none."""
    directory = os.path.abspath(directory)
    candidates = [os.path.join(directory, "python", interpreter_folder(pypy)), directory]
    pattern = "tavu.pypy*.so" if pypy else "tavu.cpython*.so"
    for folder in candidates:
        if glob.glob(os.path.join(folder, pattern)):
            return folder
    return None


def required_module_folder(directory, pypy=PYPY):
    """module_folder, or the end of the script naming what is missing."""
    folder = module_folder(directory, pypy)
    if folder is None:
        raise SystemExit(f"no tavu module for {'PyPy' if pypy else 'CPython'} in {directory} "
                         f"(nor in its python/{interpreter_folder(pypy)})")
    return folder


def add_rounds_option(arguments_parser):
    """--rounds R, the number of alternated rounds: `rounds(options)` is R, else 1 with --quick,
    else 5."""
    arguments_parser.add_argument("--rounds", type=int, default=None,
                                  help="alternated rounds (default 5, --quick 1)")


def rounds(options):
    return options.rounds or (1 if options.quick else 5)


def child_figures(interpreter, code, arguments, folder):
    """The JSON object that `code` prints, run by `interpreter` with the module in `folder` and
    bench/ on its path; the end of the script when it fails."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([folder, BENCH]))
    done = subprocess.run([interpreter, "-c", code, *arguments], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"the measuring process of {folder} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def best_of_alternated_runs(modules, measure, rounds):
    """{label: {figure: best value}}: `measure(folder)` returns a dict of figures (smaller is
    better); the modules take turns, `rounds` times, and each figure keeps its best."""
    best = {label: {} for label, _ in modules}
    for _ in range(rounds):
        for label, folder in modules:
            for name, value in measure(folder).items():
                best[label][name] = min(value, best[label].get(name, float("inf")))
    return best


def module_file(directory):
    folder = module_folder(directory)
    if folder is None:
        raise SystemExit(f"no tavu module for {platform.python_implementation()} in {directory} "
                         f"(nor in its python/{interpreter_folder(PYPY)})")
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(folder, "tavu" + suffix)
        if os.path.exists(path):
            return path
    raise SystemExit(f"no tavu module with a suffix of this interpreter in {folder}")


def load(path):
    """The module in the shared object `path`, loaded under a spec of its own and left out of
    sys.modules, so that another build can be loaded beside it."""
    loader = importlib.machinery.ExtensionFileLoader("tavu", path)
    spec = importlib.util.spec_from_file_location("tavu", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    if sys.modules.get("tavu") is module:
        del sys.modules["tavu"]
    return module


def load_modules(modules):
    """[(label, module)] for the options' [(label, DIR)]; the same file given twice is loaded
    once and measured under both labels."""
    loaded, by_path = [], {}
    for label, directory in modules:
        path = os.path.realpath(module_file(directory))
        if path not in by_path:
            by_path[path] = load(path)
        loaded.append((label, by_path[path]))
    return loaded


def describe(modules):
    """Lines naming every module measured."""
    return [f"  {label}: {module_file(directory)}" for label, directory in modules]


def column(label):
    """Column title of a module's timings."""
    return "tavu" if label == "tavu" else f"tavu {label}"


def load_average():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} ({os.cpu_count()} processors)"


def header(title, quick):
    return (f"{title}: {platform.python_implementation()} {platform.python_version()}, "
            f"{load_average()}{', --quick' if quick else ''}")


def ratio_range(rows, ratio, case, what, below_one=True):
    """Lines summarising `ratio(row)` over `rows`: the smallest and the largest with their cases,
    and (with `below_one`) every case below 1 ("what" names the ratio, e.g. "scipy/tavu")."""
    rows = [row for row in rows if ratio(row) is not None]
    if not rows:
        return []
    low = min(rows, key=ratio)
    high = max(rows, key=ratio)
    lines = [f"  {what}: from {ratio(low):.2f}x ({case(low)}) to {ratio(high):.2f}x ({case(high)})"]
    below = [row for row in rows if round(ratio(row), 2) < 1.0]  # below 1 as printed
    if not below_one:
        pass
    elif below:
        below.sort(key=ratio)
        shown = "; ".join(f"{case(row)} {ratio(row):.2f}x" for row in below[:LISTED])
        if len(below) > LISTED:
            shown += f"; and {len(below) - LISTED} more from {ratio(below[LISTED]):.2f}x up"
        lines.append(f"  {what} below 1 in {len(below)} of {len(rows)} cases, smallest first: {shown}")
    else:
        lines.append(f"  {what}: at least 1 in all {len(rows)} cases")
    return lines


def build_tree(directory):
    """The build tree behind a module DIR (the folder itself or two levels above its module
    folder), or None."""
    directory = os.path.abspath(directory)
    for candidate in (directory, os.path.normpath(os.path.join(directory, "..", ".."))):
        if os.path.exists(os.path.join(candidate, "CMakeCache.txt")):
            return candidate
    return None


class FftFloor:
    """The FFT part of apply without the conversions (bench/fft_floor.cpp, a library built with
    the module and loaded here with ctypes): `case(n, dst4_columns, dct4_columns)` gives a case
    whose `plan_per_call()` and `cached()` run the type-4 transforms of all its columns, and whose
    `difference` is the largest relative difference between the two, checked when it is made."""

    def __init__(self, path):
        import ctypes
        self.path = path
        lib = self.lib = ctypes.CDLL(path)
        lib.fft_floor_new.restype = ctypes.c_void_p
        lib.fft_floor_new.argtypes = [ctypes.c_size_t] * 3
        lib.fft_floor_delete.argtypes = [ctypes.c_void_p]
        lib.fft_floor_plan_per_call.argtypes = [ctypes.c_void_p]
        lib.fft_floor_cached.argtypes = [ctypes.c_void_p]
        lib.fft_floor_difference.restype = ctypes.c_double
        lib.fft_floor_difference.argtypes = [ctypes.c_void_p]

    def case(self, n, dst_columns, dct_columns):
        return FftFloorCase(self.lib, n, dst_columns, dct_columns)


class FftFloorCase:
    def __init__(self, lib, n, dst_columns, dct_columns):
        self.lib = lib
        self.handle = lib.fft_floor_new(n, dst_columns, dct_columns)
        if not self.handle:
            raise MemoryError(f"fft_floor could not make a case of length {n}")
        self.difference = lib.fft_floor_difference(self.handle)

    def plan_per_call(self, _=None):
        if self.lib.fft_floor_plan_per_call(self.handle) != 0:
            raise RuntimeError("fft_floor: the core's transform failed")

    def cached(self, _=None):
        self.lib.fft_floor_cached(self.handle)

    def close(self):
        if self.handle:
            self.lib.fft_floor_delete(self.handle)
            self.handle = None

    __del__ = close


def fft_floor(modules):
    """FftFloor from the build tree of the last module that has one, or None."""
    for _, directory in reversed(modules):
        tree = build_tree(directory)
        if tree and os.path.exists(os.path.join(tree, "libfft_floor.so")):
            return FftFloor(os.path.join(tree, "libfft_floor.so"))
    return None
