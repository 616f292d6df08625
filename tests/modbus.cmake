# The Modbus server: its map, the meaning of requests, and the server against real clients.
if(TARGET tavorin-plc)
    tavorin_host_test(host_modbus_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_map_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_requests_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_server_test.cpp
        LIBS tavorin_host_modbus)
    target_compile_definitions(host_modbus_test PRIVATE
        TAVORIN_DESCRIPTION="${CMAKE_SOURCE_DIR}/debugger/debug_variables.json")
endif()

# End to end: the real binary, driven by pymodbus and mbpoll, one CTest per group. They run
# the real timer and a 16-client soak, so each runs alone.
if(TARGET tavorin-plc)
    set(TAVORIN_MODBUS_E2E ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_e2e_test.py)
    foreach(group Plant Exceptions Access Robustness)
        add_test(NAME host_modbus_e2e_${group}
                 COMMAND /usr/bin/python3 ${TAVORIN_MODBUS_E2E} ${group})
        set_tests_properties(host_modbus_e2e_${group} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300
            ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
    endforeach()
endif()
