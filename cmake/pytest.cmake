# The pytest suites run under each interpreter against the module of the build tree.
set(TAVU_PYTEST_ARGS -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/python)
# A limit on the wall-clock time turns a wake-up that never comes (the worker pool, the end of
# the interpreter) into a failure instead of a run that waits for CTest's default of 25 minutes.
# Each suite takes under a minute in the sanitizer build.
set(TAVU_PYTEST_TIMEOUT 600)
if(TAVU_PYPY AND NOT TAVU_SANITIZE)
  add_test(NAME pytest-pypy COMMAND ${TAVU_PYPY_EXECUTABLE} -m pytest ${TAVU_PYTEST_ARGS})
  set_tests_properties(pytest-pypy PROPERTIES ENVIRONMENT "TAVU_MODULE_DIR=${TAVU_MODULE_DIR_tavu_pypy}" TIMEOUT ${TAVU_PYTEST_TIMEOUT})
endif()
if(TAVU_CPYTHON)
  set(env "TAVU_MODULE_DIR=${TAVU_MODULE_DIR_tavu_cpython}")
  if(TAVU_SANITIZE)
    # The interpreter itself is not instrumented, so the runtime has to come first.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE libubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${libasan}:${libubsan}"
         "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:alloc_dealloc_mismatch=0"
         "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
         "TAVU_SANITIZED=1")
  endif()
  add_test(NAME pytest-cpython COMMAND ${TAVU_CPYTHON_EXECUTABLE} -m pytest ${TAVU_PYTEST_ARGS})
  set_tests_properties(pytest-cpython PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${TAVU_PYTEST_TIMEOUT})
endif()
