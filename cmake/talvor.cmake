# Helpers shared by every folder's CMakeLists.txt.

function(talvor_add_folders root)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR}/${root} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${root}/${d} ${CMAKE_BINARY_DIR}/${root}/${d})
  endforeach()
endfunction()

# talvor_sources(VAR [RECURSE]): the .cpp (and .S) files of the current folder, with RECURSE also
# those of its subfolders that have no CMakeLists.txt of their own (the area folders of a library).
function(talvor_sources var)
  cmake_parse_arguments(A "RECURSE" "" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
    foreach(l ${lists})
      get_filename_component(sub ${l} DIRECTORY)
      list(FILTER srcs EXCLUDE REGEX "^${sub}/")
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
  endif()
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# talvor_library(NAME [RECURSE] [DEPS targets...]): the library talvor_NAME from the .cpp files of
# the current folder (with RECURSE, of its area subfolders too). Headers are included as
# "folder/file.h" from src/. Static, unless TALVOR_SHARED asks for shared libraries.
function(talvor_library name)
  cmake_parse_arguments(A "RECURSE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  set(recurse "")
  if(A_RECURSE)
    set(recurse RECURSE)
  endif()
  talvor_sources(srcs ${recurse})
  add_library(talvor_${name} ${talvor_bibliotheksart} ${srcs})
  target_include_directories(talvor_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(talvor_${name} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# talvor_test(NAME [RECURSE] DEPS targets...): one GoogleTest binary NAME_test from the .cpp files
# of the current folder (with RECURSE, of its area subfolders too), registered with CTest.
function(talvor_test name)
  cmake_parse_arguments(A "RECURSE" "TIMEOUT" "DEPS" ${ARGN})
  set(recurse "")
  if(A_RECURSE)
    set(recurse RECURSE)
  endif()
  talvor_sources(srcs ${recurse})
  add_executable(${name}_test ${srcs})
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT ${A_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# talvor_bench(NAME DEPS targets...): one Google Benchmark binary NAME_bench.
function(talvor_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_bench ${srcs})
  target_include_directories(${name}_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_bench PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()

# talvor_fuzz(NAME SOURCE file DEPS targets...): one libFuzzer target NAME_fuzz.
function(talvor_fuzz name)
  cmake_parse_arguments(A "" "SOURCE" "DEPS" ${ARGN})
  add_executable(${name}_fuzz ${A_SOURCE})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_fuzz PRIVATE ${A_DEPS} -fsanitize=fuzzer)
endfunction()

# talvor_modul(TARGET FILE SOURCES...): a module loaded by the program at run time (see
# base/modul.h), built beside the program as FILE.so, with only what it exports visible.
function(talvor_modul ziel datei)
  add_library(${ziel} MODULE ${ARGN})
  target_include_directories(${ziel} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_target_properties(${ziel} PROPERTIES PREFIX "" OUTPUT_NAME ${datei}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} CXX_VISIBILITY_PRESET hidden)
endfunction()
