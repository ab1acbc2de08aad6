# The step-mode run whose files the Windows build compares with these.
add_executable(core_step_run ${CMAKE_CURRENT_SOURCE_DIR}/core/step_run.c)
target_link_libraries(core_step_run PRIVATE zenthora)
