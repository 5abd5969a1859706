"""A first look at tavu under PyPy."""
import platform

import tavu

print(f"tavu on {platform.python_implementation()} {platform.python_version()}")
print(f"sum_as_string(2, 3) = {tavu.sum_as_string(2, 3)!r}")
print(f"sum_as_string(2**64 - 1, 1) = {tavu.sum_as_string(2**64 - 1, 1)!r}  (64-bit wrap-around)")
