# The demo's test runs the demo built here.
target_compile_definitions(examples_demo_output_test_c PRIVATE ZT_DEMO_PATH="$<TARGET_FILE:zenthora-demo>")
target_include_directories(examples_demo_output_test_c PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(examples_demo_output_test_c zenthora-demo)
