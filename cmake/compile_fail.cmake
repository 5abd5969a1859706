# Declarations of callables that must not compile, each checked for the frame's own diagnostic
# (so that any other error cannot pass for the expected one), and one that must compile, which
# proves the command itself. The compiler only checks them (-fsyntax-only); templates are still
# instantiated, entry bodies included.
if(TAVU_CPYTHON)
  set(TAVU_CHECK_PYTHON_INCLUDE ${TAVU_PYTHON_INCLUDE_DIR_tavu_cpython})
else()
  set(TAVU_CHECK_PYTHON_INCLUDE ${TAVU_PYTHON_INCLUDE_DIR_tavu_pypy})
endif()
if(TAVU_CHECK_PYTHON_INCLUDE)
  set(TAVU_CHECK_DIR ${PROJECT_SOURCE_DIR}/tests/compile_fail)
  get_target_property(TAVU_CHECK_EIGEN_INCLUDE Eigen3::Eigen INTERFACE_INCLUDE_DIRECTORIES)
  set(TAVU_CHECK_INCLUDES ${TAVU_CHECK_DIR} ${PROJECT_SOURCE_DIR}/src ${TAVU_CHECK_PYTHON_INCLUDE}
      ${TAVU_CHECK_EIGEN_INCLUDE})
  list(TRANSFORM TAVU_CHECK_INCLUDES PREPEND -I)
  set(TAVU_CHECK_COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra ${TAVU_CHECK_INCLUDES})

  add_test(NAME compile.accepted COMMAND ${TAVU_CHECK_COMMAND} ${TAVU_CHECK_DIR}/accepted.cpp)

  # tavu_compile_fail(<file name without .cpp> <start of the static_assert message>)
  function(tavu_compile_fail name message)
    add_test(NAME compile_fail.${name} COMMAND ${TAVU_CHECK_COMMAND} ${TAVU_CHECK_DIR}/${name}.cpp)
    set_tests_properties(compile_fail.${name} PROPERTIES PASS_REGULAR_EXPRESSION "static assertion failed: ${message}")
  endfunction()
  set(count_message "the signature record names a different number of parameters than the _impl takes")
  tavu_compile_fail(more_names_than_parameters "${count_message}")
  tavu_compile_fail(fewer_names_than_parameters "${count_message}")
  tavu_compile_fail(parameter_without_kind "an _impl parameter has a type that no argument converts to")
  tavu_compile_fail(parameter_by_reference "an _impl parameter is taken by reference that is not const&")
  tavu_compile_fail(shared_method_mutates "a method with shared access has an _impl that is not a const member function")
endif()
