# The service's clock option end to end, with the real binary. It starts the real timer, so it
# runs alone.
if(TARGET tavorin-plc)
    add_test(NAME host_e2e_Sync
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/sync_e2e_test.py Sync)
    set_tests_properties(host_e2e_Sync PROPERTIES RUN_SERIAL TRUE TIMEOUT 300
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
endif()
