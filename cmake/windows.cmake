# The Windows build: the monitoring half (core/, win/ and the Windows
# layer in win/windows/) as zenthora.dll with its import library, built
# with cmake/mingw-w64-x86_64.cmake. The view half needs a Direct3D 11 or
# GLES driver and is not part of it.

# Every program and the DLL in one folder, so that wine finds the DLL.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# nlohmann/json is headers only: the same Debian headers serve this build,
# without the rest of the host's include folder.
set(ZT_HOST_HEADERS ${PROJECT_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${ZT_HOST_HEADERS})
if(NOT EXISTS ${ZT_HOST_HEADERS}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${ZT_HOST_HEADERS}/nlohmann SYMBOLIC)
endif()

add_library(zenthora_deps INTERFACE)
target_include_directories(zenthora_deps INTERFACE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_include_directories(zenthora_deps SYSTEM INTERFACE ${ZT_HOST_HEADERS})
target_compile_definitions(zenthora_deps INTERFACE ZT_BUILDING_LIBRARY=1 UNICODE _UNICODE
  WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# The modules the sources call, and the C and C++ runtimes linked in so
# that the DLL needs nothing beside the system's own.
target_link_libraries(zenthora_deps INTERFACE ZLIB::ZLIB
  pdh iphlpapi dxgi powrprof
  -static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic)

add_library(zenthora_objects OBJECT ${ZT_MONITOR_SOURCES})
target_link_libraries(zenthora_objects PRIVATE zenthora_deps)

# The DLL exports exactly the functions marked ZT_API (dllexport).
add_library(zenthora SHARED $<TARGET_OBJECTS:zenthora_objects>)
target_link_libraries(zenthora PRIVATE zenthora_deps)
target_include_directories(zenthora INTERFACE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(zenthora PROPERTIES PREFIX "" OUTPUT_NAME zenthora)
target_link_options(zenthora PRIVATE -Wl,--exclude-all-symbols -Wl,--no-undefined)

add_library(zenthora_static STATIC $<TARGET_OBJECTS:zenthora_objects>)
target_link_libraries(zenthora_static PUBLIC zenthora_deps)

if(ZT_BUILD_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows.cmake)
endif()

# The whole system tick, timed (no Google Benchmark build for Windows).
if(ZT_BUILD_BENCH)
  add_executable(system_tick_timing ${PROJECT_SOURCE_DIR}/bench/system_tick_timing.cpp)
  target_link_libraries(system_tick_timing PRIVATE zenthora_static)
endif()
