# Helpers shared by every folder's CMakeLists.txt.

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
function(qp_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Runs moc only for targets whose files declare a Qt meta-object: the automatic moc step of a
# target costs a few seconds of scanning even when it finds nothing.
function(qp_automoc_when_needed target)
  set(needed OFF)
  foreach(file IN LISTS ARGN)
    file(STRINGS "${file}" hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(hits)
      set(needed ON)
      break()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC ${needed})
endfunction()

# qp_library(<target> [LIBS <libs...>])
# One static library from every .cpp/.c file of the current folder (not sub-folders).
function(qp_library target)
  cmake_parse_arguments(QL "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
  # A folder's main.cpp is a program's entry point, built by its own add_executable.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${target} STATIC ${sources} ${headers})
    target_link_libraries(${target} PUBLIC ${QL_LIBS})
    qp_automoc_when_needed(${target} ${sources} ${headers})
  else()
    # Nothing built here yet: an interface target keeps dependents linking.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${QL_LIBS})
  endif()
endfunction()

# qp_bench(<target> [LIBS <libs...>] SOURCES <files...>)
# A Google Benchmark executable (built in bench/, run by hand or by scripts/bench).
function(qp_bench target)
  cmake_parse_arguments(QB "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${target} ${QB_SOURCES})
  target_link_libraries(${target} PRIVATE ${QB_LIBS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# qp_test(<target> [LIBS <libs...>] [FIXTURES <ctest fixture>] [RUN_SERIAL])
# One GoogleTest executable from every .cpp file of the current test folder; each test
# becomes its own CTest entry, run headless. FIXTURES names a CTest fixture (a set-up test
# such as one making large files in the build tree) that every test of it requires.
# RUN_SERIAL keeps its entries from running beside any other test; LOCK names a resource
# (such as the machine-wide basket blocks) whose holders never run beside each other.
function(qp_test target)
  cmake_parse_arguments(QT "RUN_SERIAL" "FIXTURES;LOCK" "LIBS" ${ARGN})
  set(extra_properties)
  if(QT_FIXTURES)
    set(extra_properties FIXTURES_REQUIRED "${QT_FIXTURES}")
  endif()
  if(QT_LOCK)
    list(APPEND extra_properties RESOURCE_LOCK "${QT_LOCK}")
  endif()
  if(QT_RUN_SERIAL)
    list(APPEND extra_properties RUN_SERIAL TRUE)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${QT_LIBS} GTest::gmock GTest::gtest qp_test_main)
  qp_automoc_when_needed(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      ${extra_properties})
  # Test discovery splits a list-valued ENVIRONMENT into separate properties, so the source
  # and build folders reach the tests as compile-time defaults of TestSupport instead.
endfunction()

# qp_sane_cancel_guard(<target>)
# Gives an executable that may load SANE backends our own pthread_setcanceltype
# (platform/sane/cancel-guard), exported so that the backends bind to it: their reader
# threads then keep deferred cancellation and a stopped scan can never leave the allocator's
# lock held. Executables only: a library carrying the symbol would hand it to every program
# that links it.
function(qp_sane_cancel_guard target)
  target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/platform/sane/cancel-guard/SaneCancelGuard.cpp")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=pthread_setcanceltype")
endfunction()

# qp_sane_test(<target> LIBS <libs...> [FIXTURES <ctest fixture>])
# A test program that scans from the SANE test backend: serial like every SANE test, SANE
# pointed at tests/fixtures/sane before main(), the backend kept loaded, and the cancellation
# guard (qp_sane_cancel_guard).
function(qp_sane_test target)
  cmake_parse_arguments(QS "" "FIXTURES" "LIBS" ${ARGN})
  find_library(QP_SANE_TEST_BACKEND NAMES libsane-test.so.1 sane-test
               PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/sane /usr/lib/sane NO_DEFAULT_PATH)
  set(backend "${QP_SANE_TEST_BACKEND}")
  if(NOT backend)
    set(backend "")
  endif()
  set(fixtures)
  if(QS_FIXTURES)
    set(fixtures FIXTURES "${QS_FIXTURES}")
  endif()
  qp_test(${target} LIBS ${QS_LIBS} ${fixtures} RUN_SERIAL)
  target_compile_definitions(${target} PRIVATE
    QP_SANE_CONFIG_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/sane"
    QP_SANE_TEST_BACKEND="${backend}")
  qp_sane_cancel_guard(${target})
endfunction()
