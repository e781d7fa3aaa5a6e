# Small helpers so that every folder declares its targets the same way.

# lumo_add_test(<name> [THREADS] [SLOW] [COST <seconds>] SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable next to the code it tests, registered with CTest, one CTest test
# for each of its cases.
# THREADS marks a test whose point is concurrency: it gets the CTest label
# "threads" and is also run under ThreadSanitizer (scripts/test.sh --tsan).
# SLOW marks a test that takes seconds (large inputs): it gets the label "slow", so
# that `ctest -LE slow` leaves it out of a quick run.
# COST gives about how long its slowest case runs under AddressSanitizer: `ctest -j` starts
# the costliest tests first, so that a long one does not start last and run alone at the end
# (ctest learns the times of a build's earlier runs, but a fresh build has none).
function(lumo_add_test name)
  if(NOT LUMO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADS;SLOW" "COST" "SOURCES;LIBS" ${ARGN})
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  set(labels "unit")
  if(T_THREADS)
    set(labels threads)
  endif()
  if(T_SLOW)
    set(labels slow)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_THREADS)
    add_dependencies(lumo_threaded_tests ${name})
  endif()
  # A case of a table (TEST_P) is named by its parameter's name, without its printed value.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${labels}" ${cost} ENVIRONMENT "LUMO_BIN_DIR=${CMAKE_BINARY_DIR}/bin;LUMO_PLUGIN_DIR=${LUMO_PLUGIN_DIR};LUMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# lumo_add_tool(<name> SOURCES <files...> LIBS <targets...>)
# A command-line program; lands in build/bin.
function(lumo_add_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
endfunction()

# lumo_add_plugin(<name> SOURCES <files...> LIBS <targets...>)
# A shared library that only exports its entry functions; lands in build/plugins.
function(lumo_add_plugin name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${LUMO_PLUGIN_DIR})
  # Hidden visibility leaves the type information of header-only SDK classes exported; the
  # version script keeps the export list to the entry points.
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
endfunction()

# lumo_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer target, built only with LUMO_FUZZ (clang). scripts/fuzz.sh runs every
# fuzzer listed in build/fuzzers.txt for a short time on its seed corpus.
function(lumo_add_fuzzer name)
  if(NOT LUMO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(lumo_fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY LUMO_FUZZERS "${name} ${T_CORPUS}")
  get_property(all GLOBAL PROPERTY LUMO_FUZZERS)
  string(REPLACE ";" "\n" lines "${all}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${lines}\n")
endfunction()

# lumo_add_subfolders(<dir>...): adds each named subfolder of the calling folder that has a
# CMakeLists.txt (tests/, fuzz/ ...).
function(lumo_add_subfolders)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
