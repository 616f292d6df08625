# Tests of the runtime frame and the platform layer.
set(FRAME_HOOKS ${CMAKE_CURRENT_SOURCE_DIR}/support/frame_hooks.cpp)

tavorin_unit_test(frame_platform_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_platform_test.cpp)
tavorin_unit_test(frame_lifecycle_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_lifecycle_test.cpp ${FRAME_HOOKS})
tavorin_unit_test(frame_wrong_state_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_wrong_state_test.cpp ${FRAME_HOOKS})
tavorin_unit_test(frame_sync_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_sync_test.cpp ${FRAME_HOOKS})

tavorin_integration_test(frame_integration_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/frame_integration_test.cpp)
tavorin_integration_test(frame_exports_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/frame_exports_test.cpp)
# The program's part of the list comes from its generated code.
set(TAVORIN_PROGRAM_EXPORTS ${CMAKE_BINARY_DIR}/generated_program_exports.txt)
add_custom_command(OUTPUT ${TAVORIN_PROGRAM_EXPORTS}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${TAVORIN_GENERATED_DIR}/plc_program.h
            -DOUTPUT=${TAVORIN_PROGRAM_EXPORTS}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/program_exports.cmake
    DEPENDS ${TAVORIN_GENERATED_DIR}/plc_program.h
            ${CMAKE_CURRENT_SOURCE_DIR}/support/program_exports.cmake
    COMMENT "Listing the program's exports" VERBATIM)
add_custom_target(tavorin_program_exports DEPENDS ${TAVORIN_PROGRAM_EXPORTS})
add_dependencies(tavorin_program_exports tavorin_program_objs)
add_dependencies(frame_exports_test tavorin_program_exports)
target_compile_definitions(frame_exports_test PRIVATE
    TAVORIN_EXPORTS_FILE="${CMAKE_CURRENT_SOURCE_DIR}/exports.txt"
    TAVORIN_PROGRAM_EXPORTS_FILE="${TAVORIN_PROGRAM_EXPORTS}")
tavorin_unit_test(frame_test_double_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_test_double_test.cpp)
# The run modes: virtual time and the cycle limit, on the test double, recording each cycle
# through the wrapped configuration hook.
tavorin_unit_test(run_mode_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/run_mode_test.cpp
                  LIBS -Wl,--wrap=config_run__)
tavorin_integration_test(run_mode_integration_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/run_mode_integration_test.cpp)
# The task monitor's figures on the test double, the program's body wrapped to take a set time.
tavorin_unit_test(task_monitor_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/task_monitor_test.cpp
                  LIBS -Wl,--wrap=LUMORAK_body__)
# Its interval clock on synthetic counters, and the monitor on the real clock.
tavorin_unit_test(task_monitor_clock_test
                  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/task_monitor_clock_test.cpp)
