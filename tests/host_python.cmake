# The service's Python loop against the module (dlopen) on the test double.
if(TARGET tavorin_plc_double)
    add_executable(python_service_test ${CMAKE_CURRENT_SOURCE_DIR}/host/python_service_test.cpp)
    target_compile_options(python_service_test PRIVATE ${TAVORIN_WARNINGS})
    target_include_directories(python_service_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(python_service_test PRIVATE tavorin_host_python GTest::gtest
                          GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads)
    add_dependencies(python_service_test tavorin_plc_double)
    gtest_discover_tests(python_service_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "TAVORIN_LIB=$<TARGET_FILE:tavorin_plc_double>"
                                    TIMEOUT 60)
endif()

# The service's Python start-up file end to end, with the real binary.
if(TARGET tavorin-plc)
    add_test(NAME host_e2e_PythonInit
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/python_e2e_test.py PythonInit)
    set_tests_properties(host_e2e_PythonInit PROPERTIES COST 10 TIMEOUT 60
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
endif()
