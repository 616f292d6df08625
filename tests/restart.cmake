# Stop and start while host threads are inside the module's blocking calls.
tavorin_unit_test(restart_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/restart_test.cpp)
