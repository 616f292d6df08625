# The program generated from application/lumorak.st (TOF from the standard library, the
# program, the library blocks), and the hand-written reference it replaced (bench/reference/).
tavorin_unit_test(standard_functions_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/standard_functions_test.cpp
            $<TARGET_OBJECTS:tavorin_reference_objs>)
tavorin_unit_test(tof_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/tof_test.cpp)
tavorin_unit_test(lumorak_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/lumorak_test.cpp)
tavorin_unit_test(blocks_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/blocks_test.cpp)
# Counts the reference's calls of the standard functions by wrapping them at link time.
tavorin_unit_test(lumorak_calls_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/lumorak_calls_test.cpp
            $<TARGET_OBJECTS:tavorin_reference_objs>
    LIBS -Wl,--wrap=_Z14LT__BOOL__UINThPhtiz -Wl,--wrap=_Z14GE__BOOL__UINThPhtiz
         -Wl,--wrap=_Z15AND__BOOL__BOOLhPhtiz)
tavorin_unit_test(lumorak_frame_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/lumorak_frame_test.cpp)
