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
# A limit on the wall-clock time turns a wake-up that never comes (the worker pool, the end of
# the interpreter) into a failure instead of a run that waits for CTest's default of 25 minutes.
# Each suite takes under a minute in the sanitizer build.
function(tavu_add_pytest name interpreter module_dir)
  set(env "TAVU_MODULE_DIR=${module_dir}" ${env_sanitizers})
  add_test(NAME ${name} COMMAND ${interpreter} -m pytest ${TAVU_PYTEST_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()

if(TAVU_PYPY)
  tavu_add_pytest(pytest-pypy ${TAVU_PYPY_EXECUTABLE} ${TAVU_MODULE_DIR_tavu_pypy})
endif()
if(TAVU_CPYTHON)
  tavu_add_pytest(pytest-cpython ${TAVU_CPYTHON_EXECUTABLE} ${TAVU_MODULE_DIR_tavu_cpython})
endif()
