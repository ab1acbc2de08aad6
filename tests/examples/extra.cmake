# The demo's test runs the demo built here.
target_compile_definitions(examples_demo_output_test_c PRIVATE ZT_DEMO_PATH="$<TARGET_FILE:zenthora-demo>")
target_include_directories(examples_demo_output_test_c PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(examples_demo_output_test_c zenthora-demo)
target_compile_definitions(examples_demo_pictures_test_c PRIVATE ZT_DEMO_PATH="$<TARGET_FILE:zenthora-demo>"
  ZT_PICTURE_DIR="${ZT_PICTURE_DIR}")
target_include_directories(examples_demo_pictures_test_c PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(examples_demo_pictures_test_c PRIVATE PNG::PNG)
add_dependencies(examples_demo_pictures_test_c zenthora-demo)
set_tests_properties(examples_demo_pictures_test_c PROPERTIES TIMEOUT 300)
# The demo's window runs on a virtual X server of its own.
if(ZT_XVFB_RUN)
  add_test(NAME examples_demo_view_xvfb
    COMMAND ${ZT_XVFB_RUN} -a $<TARGET_FILE:zenthora-demo> --source sim --seconds 2 --view overview)
  set_tests_properties(examples_demo_view_xvfb PROPERTIES LABELS examples TIMEOUT 120
    ENVIRONMENT "XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/demo_view_state")
endif()
