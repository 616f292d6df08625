# The service's clock option end to end, with the real binary on the real timer.
if(TARGET tavorin-plc)
    add_test(NAME host_e2e_Sync
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/sync_e2e_test.py Sync)
    set_tests_properties(host_e2e_Sync PROPERTIES COST 10 TIMEOUT 120
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
endif()
