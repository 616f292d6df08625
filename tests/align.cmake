# Alignment of the tick to an external clock: on the test double, and once on the real timer.
tavorin_unit_test(align_tick_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/align_tick_test.cpp)
tavorin_integration_test(align_tick_integration_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/align_tick_integration_test.cpp)
