# Helpers that keep every subsystem's targets alike.

# Warnings as errors on the project's own code only.
function(vs_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# vs_library(name dir [EXCLUDE files...] [EXCLUDE_DIRS dirs...] [PUBLIC_LIBS libs...])
# Every .cpp/.c below dir is a source. A directory with no sources yet gives
# an interface library, so the layers above can already link it.
function(vs_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;EXCLUDE_DIRS;PUBLIC_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/${ex}")
  endforeach()
  foreach(ex ${ARG_EXCLUDE_DIRS})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}/")
  endforeach()
  # Every library of src/, for the target that builds them all.
  set_property(GLOBAL APPEND PROPERTY VS_SOURCE_LIBRARIES ${name})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/include")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
    vs_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# vs_test_dir(dir LIBS libs... [SERIAL regex])
# Every *_test.cpp in tests/<dir> (not below it) goes into one GoogleTest
# executable named after the directory; CTest runs each test case on its own.
# The cases whose names match SERIAL run with no other test beside them:
# they hold a stream to its real-time rate and need the machine's cores.
function(vs_test_dir dir)
  cmake_parse_arguments(ARG "" "SERIAL" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" exe "test_${dir}")
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} vs_testsupport GTest::gmock GTest::gtest_main)
  vs_warnings(${exe})
  # Where the tests find the build and the source tree (they run in the
  # source tree, but may be started from anywhere by hand).
  target_compile_definitions(${exe} PRIVATE
    VS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VS_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # One variable only: gtest_discover_tests splits PROPERTIES values at ';'.
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VS_REFERENCE_PYTHON=${VS_REFERENCE_PYTHON}")
  if(ARG_SERIAL)
    # Discovery names the cases only when CTest reads its files, so the mark
    # is a file CTest reads after the discovered list.
    set(serial "${CMAKE_CURRENT_BINARY_DIR}/${exe}_serial.cmake")
    file(WRITE "${serial}"
      "foreach(t IN LISTS ${exe}_TESTS)\n"
      "  if(t MATCHES \"${ARG_SERIAL}\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${serial}")
  endif()
endfunction()
