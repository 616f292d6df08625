# The cell layer: the type catalogue, cell access and TIME arithmetic.
tavorin_unit_test(iec_cells_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/iec_cells_test.cpp)
tavorin_unit_test(iec_time_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/iec_time_test.cpp)
