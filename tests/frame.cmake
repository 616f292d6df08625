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
target_compile_definitions(frame_exports_test PRIVATE
    TAVORIN_EXPORTS_FILE="${CMAKE_CURRENT_SOURCE_DIR}/exports.txt")
tavorin_unit_test(frame_test_double_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_test_double_test.cpp)
# The run modes: virtual time and the cycle limit, on the test double, recording each cycle
# through the wrapped configuration hook.
tavorin_unit_test(run_mode_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/run_mode_test.cpp
                  LIBS -Wl,--wrap=config_run__)
tavorin_integration_test(run_mode_integration_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/run_mode_integration_test.cpp)
