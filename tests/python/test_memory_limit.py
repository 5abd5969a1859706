"""Refused memory inside FFTW raises MemoryError and leaves the module usable.

Every entry point that plans an FFTW transform is called under an address-space limit
(RLIMIT_AS, in a child process) that leaves it a little more room each time: the call runs out
of memory in our own buffers, in the check made before FFTW plans a large transform, or inside
FFTW itself (lengths below that check's threshold), until it has enough. Each call ends with a
result or MemoryError, never an abort, and the same small call right after it gives the same bits
as before.

Not under the sanitizer build: ASan reserves far more address space than any limit here leaves.
"""
import pytest

from conftest import SANITIZED, run_script

pytestmark = pytest.mark.skipif(SANITIZED, reason="ASan cannot run under RLIMIT_AS")

# A call taking the list `x` of n values (n + 1 Lagrange values for compute_sine_base_coefficients).
ENTRY_POINTS = {
    "forward_transform": "tavu.EigenBasisTransformLowestOrder(n, 1.0).forward_transform(x)",
    "inverse_transform": "tavu.EigenBasisTransformLowestOrder(n, 1.0).inverse_transform(x)",
    "h12_seminorm": "tavu.h12_seminorm(x)",
    "apply": "tavu.LegendreToHilbertBasis(1, n, 0, 'sine').apply(x)",
    "apply_fft": "tavu.LegendreToHilbertBasis(1, n, 0, 'cosine').apply_fft(x)",
    "apply_ftt_transpose": "tavu.LegendreToHilbertBasis(1, n, 0, 'sine').apply_ftt_transpose(x)",
    "compute_sine_base_coefficients": "tavu.compute_sine_base_coefficients(1, x, n, 1, 1.0)",
    "compute_sine_base_coefficients_pw_constants": "tavu.compute_sine_base_coefficients_pw_constants(1, x, n)",
}

SCRIPT = """
import resource, struct, sys
import tavu

def call(n, x):
    result = {call}
    return [struct.pack('<d', v) for v in (result if isinstance(result, list) else [result])]

def address_space():
    with open('/proc/self/status') as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith('VmSize:'))

_, hard = resource.getrlimit(resource.RLIMIT_AS)
small = call(64, [0.25 * k for k in range(64 + {extra})])
refused = 0
# An odd prime length below the size from which FFTW's memory is checked first (its refusals
# come from inside FFTW), then an odd and an even one above it (the even one a Rader prime). Each
# ladder stops at its first result.
for n, steps in ((50021, range(0, 4 << 20, 192 << 10)), (130003, range(0, 40 << 20, 2 << 20)),
                 (180002, range(0, 48 << 20, 2 << 20))):
    x = [0.5 + k % 7 for k in range(n + {extra})]
    for headroom in steps:
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, hard))
        try:
            call(n, x)
            done = True
        except MemoryError:
            done = False
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        assert call(64, [0.25 * k for k in range(64 + {extra})]) == small, (n, headroom)
        if done:
            break
        refused += 1
    else:
        raise AssertionError(f'no result for n = {{n}} with {{headroom}} bytes to spare')
print('refused', refused)
"""


@pytest.mark.parametrize("entry", sorted(ENTRY_POINTS))
def test_refused_memory_raises_and_leaves_the_module_usable(entry):
    extra = int(entry == "compute_sine_base_coefficients")
    process = run_script(SCRIPT.format(call=ENTRY_POINTS[entry], extra=extra))
    assert process.returncode == 0, process.stderr[-2000:]
    assert process.stdout.startswith("refused ") and int(process.stdout.split()[1]) >= 6
