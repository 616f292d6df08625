# The service's addresses (web, tick alignment, Modbus) alone; then tick alignment end to end
# with the real binary.
add_executable(host_endpoint_test ${CMAKE_CURRENT_SOURCE_DIR}/host/endpoint_test.cpp)
target_compile_options(host_endpoint_test PRIVATE ${TAVORIN_WARNINGS})
target_link_libraries(host_endpoint_test PRIVATE tavorin_host_net GTest::gtest GTest::gtest_main)
gtest_discover_tests(host_endpoint_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 30)

# The service's clock option end to end, with the real binary. It starts the real timer, so it
# runs alone.
if(TARGET tavorin-plc)
    add_test(NAME host_e2e_Sync
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/sync_e2e_test.py Sync)
    set_tests_properties(host_e2e_Sync PROPERTIES RUN_SERIAL TRUE TIMEOUT 300
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
endif()
