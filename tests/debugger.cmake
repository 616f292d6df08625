# Tests of the debugger: the variable table and its description, the iterators, registrations
# and forcing, and the exchange of samples with the host.
set(TAVORIN_DEBUG_TEST_DEFS TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
find_package(ZLIB REQUIRED)

tavorin_unit_test(debug_table_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/debug_table_test.cpp)
target_compile_definitions(debug_table_test PRIVATE ${TAVORIN_DEBUG_TEST_DEFS})
tavorin_unit_test(debug_iterators_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/debug_iterators_test.cpp LIBS ZLIB::ZLIB)
tavorin_unit_test(debug_exchange_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/debug_exchange_test.cpp LIBS ZLIB::ZLIB)
# The debugger and the retain store on a program's own table, wider than one bitmap word,
# linked with the runtime archive alone.
tavorin_unit_test(wide_table_test CORE tavorin_runtime
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/wide_table_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/programs/wide_program.cpp)
