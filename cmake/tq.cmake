include(GoogleTest)

# tq_add_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [COST <n>] [OWN_MAIN])
# A GoogleTest program whose cases each become one CTest test. COST marks a
# program holding cases that take many seconds: a parallel ctest starts its
# cases first, so that they do not run alone at the end. OWN_MAIN: the
# program brings its own main (one that must run before GoogleTest starts).
function(tq_add_gtest name)
  cmake_parse_arguments(T "OWN_MAIN" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  endif()
  # The test programs' own code is most of what a build compiles: line tables
  # are enough for its stack traces, and it is optimised no more than it needs
  # (unoptimised in the sanitizer build, where optimising it costs most); the
  # code under test keeps the build's optimisation in its own libraries.
  target_compile_options(${name} PRIVATE -g1 $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:Debug>:-O0>)
  set(props TIMEOUT 600)
  if(T_LABELS)
    # One value for LABELS, however many labels (test discovery flattens a
    # list, so a second label would become a property name): ctest -L takes a
    # regular expression, so "sim+tsan" answers both -L sim and -L tsan.
    list(JOIN T_LABELS "+" labels)
    list(APPEND props LABELS "${labels}")
  endif()
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TQ_TSAN_TARGETS ${name})
  endif()
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(tq_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tq_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target; its corpus lives in fuzz/corpus/<name>.
function(tq_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY TQ_FUZZ_TARGETS ${name})
endfunction()
