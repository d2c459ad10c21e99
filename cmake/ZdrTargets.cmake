# Helpers for the targets of this repository.

# zdr_target_defaults(<target>): warnings and language settings of our own code.
function(zdr_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZDR_WARNINGS})
  # Only this build's units see zdr_deps: an installed archive records none of it.
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:zdr_deps>)
endfunction()

# zdr_unity_batches(<target>): the target's units compile in batches of
# ZDR_UNITY_BATCH, each batch one translation unit that includes its sources.
# A test unit spends most of its time parsing and instantiating the same
# headers (GoogleTest, the expression tree, Asio): a batch of 8 costs about
# what 2 of its units cost alone, one batch of 16 about 75% of two batches of
# 8. Sources of one batch share a translation unit, so names at namespace scope (anonymous namespaces included) must not
# clash between files of one folder; a source that cannot share one is marked
# with SKIP_UNITY_BUILD_INCLUSION.
function(zdr_unity_batches target)
  if(ZDR_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ZDR_UNITY_BATCH})
  endif()
endfunction()

# zdr_test(<name> SOURCES <files>... [LIBS <libs>...]): one test executable,
# its cases found by gtest_discover_tests.
function(zdr_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  zdr_target_defaults(${name})
  target_link_libraries(${name} PRIVATE zdr ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZDR_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
    ZDR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZDR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES JOB_POOL_LINK link_pool)
  zdr_unity_batches(${name})
  # The cases are listed when ctest starts, not after each link: the build
  # does not wait on every test program starting up once.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()

# zdr_bench(<name> SOURCES <files>... [LIBS <libs>...]): one Google Benchmark.
function(zdr_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  zdr_target_defaults(${name})
  target_link_libraries(${name} PRIVATE zdr ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ZDR_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
endfunction()

# zdr_area(): every .cpp of the current folder (and its subfolders, except
# grammar/, which holds Spirit grammar units) joins the library.
function(zdr_area)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "/grammar/")
  if(_sources)
    target_sources(zdr PRIVATE ${_sources})
  endif()
  file(GLOB_RECURSE _grammar CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/grammar/*.cpp)
  if(_grammar)
    target_sources(zdr_grammar PRIVATE ${_grammar})
  endif()
endfunction()

# zdr_area_tests([FLAT]): every test_*.cpp of the current folder and its
# subfolders builds into one test executable named after the folder. With
# FLAT only the folder's own files count: its subfolders then hold test
# executables of their own (a subfolder with a CMakeLists.txt is added).
function(zdr_area_tests)
  cmake_parse_arguments(A "FLAT" "" "LIBS;PROPERTIES" ${ARGN})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _name "test_${_rel}")
  if(A_FLAT)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
    file(GLOB _subdirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _subdirs)
    foreach(_dir IN LISTS _subdirs)
      if(IS_DIRECTORY ${_dir} AND EXISTS ${_dir}/CMakeLists.txt)
        add_subdirectory(${_dir})
      endif()
    endforeach()
  else()
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  endif()
  if(_sources)
    zdr_test(${_name} SOURCES ${_sources} LIBS ${A_LIBS} PROPERTIES ${A_PROPERTIES})
  endif()
endfunction()
