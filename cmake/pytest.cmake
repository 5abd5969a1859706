# The pytest suites run under each interpreter against the module of the build tree.
set(TAVU_PYTEST_ARGS -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/python)

set(env_sanitizers)
if(TAVU_SANITIZE)
  # The interpreters are not instrumented, so the runtimes have to come first. The same options
  # serve both: PyPy's garbage collector and JIT map their own memory and need nothing more.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE libubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(env_sanitizers "LD_PRELOAD=${libasan}:${libubsan}"
      "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:alloc_dealloc_mismatch=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "TAVU_SANITIZED=1")
endif()

# tavu_add_pytest(<name> <interpreter> <module dir>)
# Two CTest tests per interpreter, which run side by side: <name>-exit, the interpreter-exit
# scenarios (many short processes, half of a suite's time), and <name>, all the rest.
# A limit on the wall-clock time turns a wake-up that never comes (the worker pool, the end of
# the interpreter) into a failure instead of a run that waits for CTest's default of 25 minutes.
# Each takes well under a minute in the sanitizer build. They are the longest tests by far: a high
# cost starts them first, beside the core tests instead of after them.
function(tavu_add_pytest name interpreter module_dir)
  set(env "TAVU_MODULE_DIR=${module_dir}" ${env_sanitizers})
  set(exit_tests ${PROJECT_SOURCE_DIR}/tests/python/test_interpreter_exit.py)
  add_test(NAME ${name} COMMAND ${interpreter} -m pytest ${TAVU_PYTEST_ARGS} --ignore=${exit_tests})
  add_test(NAME ${name}-exit COMMAND ${interpreter} -m pytest -q -p no:cacheprovider ${exit_tests})
  set_tests_properties(${name} ${name}-exit PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600 COST 1000)
endfunction()

if(TAVU_PYPY)
  tavu_add_pytest(pytest-pypy ${TAVU_PYPY_EXECUTABLE} ${TAVU_MODULE_DIR_tavu_pypy})
endif()
if(TAVU_CPYTHON)
  tavu_add_pytest(pytest-cpython ${TAVU_CPYTHON_EXECUTABLE} ${TAVU_MODULE_DIR_tavu_cpython})
endif()
