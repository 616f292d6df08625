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
