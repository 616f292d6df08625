# Tests of the runtime frame and the platform layer.
set(FRAME_HOOKS ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_hooks.cpp)

tavorin_unit_test(frame_platform_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_platform_test.cpp)
tavorin_unit_test(frame_lifecycle_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_lifecycle_test.cpp ${FRAME_HOOKS})
tavorin_unit_test(frame_sync_test CORE tavorin_frame_core
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/frame_sync_test.cpp ${FRAME_HOOKS})
