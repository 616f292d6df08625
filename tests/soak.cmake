# The whole service under load for SOAK_S seconds (60 by default; SOAK_S=600 for ten minutes),
# and under hostile clients: the real binary on a test build of the module whose program also
# runs a Python block. Loopback only. Each part starts a service of its own and checks the
# tick's pace with room for a loaded machine, so the parts run beside other tests; they are the
# longest tests, so their COST starts them first.
if(TARGET tavorin-plc AND TARGET tavorin_host_web)
    add_library(tavorin_plc_soak SHARED ${TAVORIN_ALL_OBJECTS}
                ${CMAKE_CURRENT_SOURCE_DIR}/soak/soak_module.cpp)
    target_include_directories(tavorin_plc_soak PRIVATE ${CMAKE_SOURCE_DIR} ${TAVORIN_GENERATED_DIR})
    target_compile_options(tavorin_plc_soak PRIVATE ${TAVORIN_WARNINGS})
    target_link_libraries(tavorin_plc_soak PRIVATE Threads::Threads)
    target_link_options(tavorin_plc_soak PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
                        -Wl,--wrap=LUMORAK_body__)
    set_target_properties(tavorin_plc_soak PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                          ${CMAKE_BINARY_DIR}/tests/soak)
    # It finds its description, identity and Modbus map next to it, as the real library does.
    add_custom_command(TARGET tavorin_plc_soak POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/debug_variables.json
                ${CMAKE_BINARY_DIR}/tavorin_plc.id ${CMAKE_BINARY_DIR}/lumorak.modbus.json
                ${CMAKE_BINARY_DIR}/tests/soak/)
    add_dependencies(tavorin_plc_soak tavorin_plc_identity tavorin-plc tavorin_plc_retained)

    set(soak_env "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_SOAK_LIB=$<TARGET_FILE:tavorin_plc_soak>;TAVORIN_RETAINED_LIB=$<TARGET_FILE:tavorin_plc_retained>")
    # The hostile clients' retain saves under a low descriptor limit need a module that retains.
    set(hostile_env ${soak_env})
    # The hostile-client suite in parts that run at once: each test starts services of its own,
    # and the parts together run every test of the suite once (hostile_test.py --part).
    set(parts 6)
    foreach(k RANGE 1 ${parts})
        add_test(NAME soak_HostileClients.${k}of${parts}
                 COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/soak/hostile_test.py
                         --part ${k}/${parts})
        set_tests_properties(soak_HostileClients.${k}of${parts} PROPERTIES COST 60 TIMEOUT 240
                             LABELS soak ENVIRONMENT "${hostile_env}")
    endforeach()
    # Memory, pace and descriptor figures mean something only without a sanitizer, whose own
    # bookkeeping grows and slows the service: the soak runs in the plain build.
    if(NOT TAVORIN_SANITIZE)
        add_test(NAME soak_Service
                 COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/soak/soak_test.py)
        set_tests_properties(soak_Service PROPERTIES COST 100 TIMEOUT 1500 LABELS soak
                             ENVIRONMENT "${soak_env}")
    endif()
endif()
