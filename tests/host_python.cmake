# The service's Python loop against the real module.
tavorin_integration_test(python_service_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/python_service_test.cpp
    LIBS tavorin_host_python)

# The service's Python start-up file end to end, with the real binary.
if(TARGET tavorin-plc)
    add_test(NAME host_e2e_PythonInit
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/python_e2e_test.py PythonInit)
    set_tests_properties(host_e2e_PythonInit PROPERTIES COST 10 TIMEOUT 60
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
endif()
