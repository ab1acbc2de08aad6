# The tests of the Windows build, run under wine through the toolchain's
# emulator: the C programs of the interface against zenthora.dll, and the
# C++ unit tests that need no Linux file, on a GoogleTest built here from
# Debian's googletest source package (no mingw build of it is packaged).
set(ZT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZT_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -Wno-error)
endforeach()
include(GoogleTest)

set(ZT_TESTS ${PROJECT_SOURCE_DIR}/tests)

# The C programs of the interface: the monitor, data and hostile-argument
# tests and the record layout.
foreach(name monitor_interface_test data_interface_test hostile_test records_test)
  add_executable(core_${name}_c ${ZT_TESTS}/core/${name}.c)
  target_link_libraries(core_${name}_c PRIVATE zenthora)
  add_test(NAME core_${name}_c COMMAND core_${name}_c)
  set_tests_properties(core_${name}_c PROPERTIES LABELS core)
endforeach()

# The C++ unit tests: the core's, and the sources' on the scripted layer
# and on this system's own, all but those that need Linux itself (fork and
# signals, resource limits, POSIX sockets, statvfs and /proc fixtures).
file(GLOB ZT_WINDOWS_CXX_TESTS RELATIVE ${ZT_TESTS} CONFIGURE_DEPENDS
  ${ZT_TESTS}/core/*_test.cpp ${ZT_TESTS}/win/*_test.cpp)
list(REMOVE_ITEM ZT_WINDOWS_CXX_TESTS
  core/crash_consistency_test.cpp core/trace_file_test.cpp
  win/disk_backend_test.cpp win/net_backend_test.cpp win/volume_backend_test.cpp)
list(TRANSFORM ZT_WINDOWS_CXX_TESTS REPLACE "\\.cpp$" "")
foreach(test ${ZT_WINDOWS_CXX_TESTS})
  get_filename_component(folder ${test} DIRECTORY)
  get_filename_component(name ${test} NAME)
  set(target ${folder}_${name})
  add_executable(${target} ${ZT_TESTS}/${test}.cpp)
  target_link_libraries(${target} PRIVATE zenthora_static gmock gtest_main)
  target_include_directories(${target} PRIVATE ${ZT_TESTS} ${ZT_GTEST_SOURCE}/googletest/include
    ${ZT_GTEST_SOURCE}/googlemock/include)
  target_compile_definitions(${target} PRIVATE ZT_TEST_DATA_DIR="${ZT_TESTS}/${folder}/data")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${folder})
endforeach()

# The same step-mode run writes the same files here and on Linux: given
# the Linux build's program, the two runs are compared byte for byte.
add_executable(core_step_run ${ZT_TESTS}/core/step_run.c)
target_link_libraries(core_step_run PRIVATE zenthora)
set(ZT_LINUX_STEP_RUN "" CACHE FILEPATH "core_step_run of the Linux build, to compare the files with")
if(ZT_LINUX_STEP_RUN)
  add_test(NAME step_run_same_bytes_as_linux
    COMMAND ${CMAKE_COMMAND} -DLINUX_RUN=${ZT_LINUX_STEP_RUN} -DWINDOWS_RUN=$<TARGET_FILE:core_step_run>
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR} -DOUT=${PROJECT_BINARY_DIR}/step_runs
      -P ${PROJECT_SOURCE_DIR}/cmake/compare_step_runs.cmake)
  set_tests_properties(step_run_same_bytes_as_linux PROPERTIES LABELS core)
endif()

# The DLL exports the zt_ functions of the monitoring half and nothing else.
add_test(NAME dll_exports_only_zt
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:zenthora> -DOBJDUMP=${CMAKE_OBJDUMP}
    -DHEADER=${PROJECT_SOURCE_DIR}/include/zenthora.h -P ${PROJECT_SOURCE_DIR}/cmake/check_dll_exports.cmake)
