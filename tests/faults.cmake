# Fault injection at every use of every platform call that can fail, through a whole life of the
# PLC: start, a save, the debugger exchange and the stop.
find_package(ZLIB REQUIRED)
tavorin_unit_test(fault_matrix_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/fault_matrix_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/open_handles.cpp
    LIBS ZLIB::ZLIB)
