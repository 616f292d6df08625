# The Python bridge: the exchange against a real host thread, and the bridge blocks.
tavorin_unit_test(python_exchange_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/python_exchange_test.cpp)
tavorin_unit_test(python_gear_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/python_gear_test.cpp)
