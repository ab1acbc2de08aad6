# The demo and the minimal host, built with the library. (The folder's
# CMakeLists.txt is a separate host project that uses an installed copy.)
add_executable(zenthora-demo ${CMAKE_CURRENT_LIST_DIR}/demo.c)
target_link_libraries(zenthora-demo PRIVATE zenthora m PkgConfig::X11)

# The README's example, built so that it keeps compiling.
add_executable(zenthora-minimal ${CMAKE_CURRENT_LIST_DIR}/minimal.c)
target_link_libraries(zenthora-minimal PRIVATE zenthora)

set_target_properties(zenthora-demo zenthora-minimal PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/examples)
