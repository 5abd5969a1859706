"""Imports tavu from the build tree (TAVU_MODULE_DIR), never from an installed copy."""
import os
import platform
import struct
import subprocess
import sys

import pytest

_module_dir = os.environ.get("TAVU_MODULE_DIR")
if not _module_dir:
    raise RuntimeError("TAVU_MODULE_DIR must name the build folder that holds the tavu module")
sys.path.insert(0, _module_dir)

import tavu  # noqa: E402

assert os.path.dirname(os.path.abspath(tavu.__file__)) == os.path.abspath(_module_dir), tavu.__file__

PYPY = platform.python_implementation() == "PyPy"
SANITIZED = os.environ.get("TAVU_SANITIZED") == "1"


def pypy_gap(reason):
    """Marks a behaviour that PyPy 3.9's C-API layer lacks: tested on CPython, expected to fail on PyPy."""
    return pytest.mark.xfail(PYPY, reason="PyPy 3.9 gap: " + reason, strict=True)



def panic_exception_type():
    """The PanicException type, taken from a raised instance: it is no attribute of the module."""
    try:
        tavu.LegendreBasis(1, 1, 1.0).evaluate_at(0.0, [])
    except BaseException as error:  # noqa: B036 - PanicException derives from BaseException
        return type(error)
    raise AssertionError("an internal failure was expected")


def bits(values):
    """The exact bits of each float: equal lists mean equal values, signed zeros and NaN payloads
    told apart."""
    return [struct.pack("<d", float(v)) for v in values]


def run_script(script, *args, env=None, timeout=120):
    """Runs `script` with this interpreter in a new process that imports this tavu; no inherited
    RAYON_* setting, then the variables of `env`. Returns the finished process, output as text."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    environment.update(env or {}, PYTHONPATH=_module_dir)
    return subprocess.run([sys.executable, "-c", script, *args], env=environment, capture_output=True,
                          text=True, timeout=timeout)


def check_raises(call, error, message):
    """call() raises exactly `error` with exactly `message`; message None: no parameter named."""
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is error
    if message is None:
        assert "argument" not in str(info.value)
    else:
        assert str(info.value) == message
