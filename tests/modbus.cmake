# The Modbus server: its map, the meaning of requests, and the server against real clients.
if(TARGET tavorin-plc)
    tavorin_host_test(host_modbus_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_map_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_requests_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_server_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_program_map_test.cpp
        LIBS tavorin_host_modbus)
    target_compile_definitions(host_modbus_test PRIVATE
        TAVORIN_DESCRIPTION="${CMAKE_SOURCE_DIR}/debugger/debug_variables.json"
        TAVORIN_MODBUS_MAP="${CMAKE_SOURCE_DIR}/application/lumorak.modbus.json"
        TAVORIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/host/data")
endif()

# REAL and LREAL registers of a program's located variables, read and written by pymodbus and
# mbpoll against a server over the typed test program.
if(TARGET tavorin-plc)
    add_executable(modbus_typed_server ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_typed_server.cpp)
    target_compile_options(modbus_typed_server PRIVATE ${TAVORIN_WARNINGS})
    target_link_libraries(modbus_typed_server PRIVATE tavorin_host_modbus)
    add_test(NAME host_modbus_stock_clients
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_stock_client_test.py)
    set_tests_properties(host_modbus_stock_clients PROPERTIES TIMEOUT 120
        ENVIRONMENT "TAVORIN_TYPED_SERVER=$<TARGET_FILE:modbus_typed_server>;TAVORIN_TYPED_DESCRIPTION=${CMAKE_CURRENT_SOURCE_DIR}/host/data/typed_program.json")
endif()

# End to end: the real binary, driven by pymodbus and mbpoll, one CTest per group, on the real
# timer; Robustness runs a 16-client soak.
if(TARGET tavorin-plc)
    set(TAVORIN_MODBUS_E2E ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_e2e_test.py)
    foreach(group Plant Located Exceptions Access Robustness)
        add_test(NAME host_modbus_e2e_${group}
                 COMMAND /usr/bin/python3 ${TAVORIN_MODBUS_E2E} ${group})
        set_tests_properties(host_modbus_e2e_${group} PROPERTIES COST 10 TIMEOUT 120
            ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
    endforeach()
endif()

# The process image against the module (dlopen) on the test double.
if(TARGET tavorin-plc)
    add_executable(host_modbus_image_test ${CMAKE_CURRENT_SOURCE_DIR}/host/modbus_module_image_test.cpp)
    target_compile_options(host_modbus_image_test PRIVATE ${TAVORIN_WARNINGS})
    target_include_directories(host_modbus_image_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(host_modbus_image_test PRIVATE tavorin_host_modbus GTest::gtest
                          GTest::gtest_main)
    add_dependencies(host_modbus_image_test tavorin_plc_double)
    gtest_discover_tests(host_modbus_image_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "TAVORIN_LIB=$<TARGET_FILE:tavorin_plc_double>"
                                    TIMEOUT 60)
endif()

# The audit trail end to end: the real binary changed from the command line, the page, ctl
# and pymodbus (real timer, fixed waits of a second for folding).
if(TARGET tavorin-plc)
    foreach(group Sources Folding Files)
        add_test(NAME host_audit_e2e_${group}
                 COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/audit_e2e_test.py ${group})
        # ctl's cpp-httplib is not instrumented (tests/web/tsan.supp).
        set_tests_properties(host_audit_e2e_${group} PROPERTIES COST 10 TIMEOUT 90
            ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>"
            ENVIRONMENT_MODIFICATION
            "TSAN_OPTIONS=string_append::suppressions=${CMAKE_CURRENT_SOURCE_DIR}/web/tsan.supp")
    endforeach()
endif()
