# The X11 window test runs on a virtual X server of its own.
find_program(ZT_XVFB_RUN xvfb-run)
add_executable(view_window_xvfb ${CMAKE_CURRENT_SOURCE_DIR}/view/window_xvfb.cpp)
target_link_libraries(view_window_xvfb PRIVATE zenthora_static GTest::gtest_main)
target_include_directories(view_window_xvfb PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
if(ZT_XVFB_RUN)
  add_test(NAME view_window_xvfb COMMAND ${ZT_XVFB_RUN} -a $<TARGET_FILE:view_window_xvfb>)
  set_tests_properties(view_window_xvfb PROPERTIES LABELS view TIMEOUT 120)
endif()
# The view's window cases run there too; the plain run above skips them.
if(ZT_XVFB_RUN)
  add_test(NAME view_view_window_xvfb COMMAND ${ZT_XVFB_RUN} -a $<TARGET_FILE:view_view_window_test>)
  set_tests_properties(view_view_window_xvfb PROPERTIES LABELS view TIMEOUT 120)
endif()
