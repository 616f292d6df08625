# The log rings.
tavorin_unit_test(log_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/log_test.cpp)
