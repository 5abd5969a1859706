# tavu_add_python_module(<target> <interpreter>)
# Builds the extension for one interpreter, in a folder of its own (python/<target>/), named with
# the interpreter's own EXT_SUFFIX: CMake's SOABI does not match what PyPy imports.
function(tavu_add_python_module target interpreter)
  execute_process(
    COMMAND ${interpreter} -c "import sysconfig; print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX')); import platform; print(platform.python_implementation())"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot query ${interpreter} for its headers and module suffix")
  endif()
  string(REPLACE "\n" ";" out "${out}")
  list(GET out 0 include_dir)
  list(GET out 1 ext_suffix)
  list(GET out 2 implementation)
  set(sources ${TAVU_BINDING_SOURCES})
  if(implementation STREQUAL "CPython")
    # Reads the interpreter's finalizing state without a call (src/frame/compat.hpp).
    list(APPEND sources ${PROJECT_SOURCE_DIR}/src/frame/finalizing_state.c)
  endif()
  add_library(${target} MODULE ${sources})
  target_include_directories(${target} PRIVATE ${include_dir} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE tavu_core)
  # Only PyInit_tavu leaves the module; everything else, our operator new included, stays local.
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/tavu.map -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME tavu SUFFIX "${ext_suffix}"
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/python/${target}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(TAVU_MODULE_DIR_${target} ${PROJECT_BINARY_DIR}/python/${target} PARENT_SCOPE)
  set(TAVU_PYTHON_INCLUDE_DIR_${target} ${include_dir} PARENT_SCOPE)
endfunction()
