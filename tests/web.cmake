# Tests of the web debugger: its API against the running service, ctl, and the page in a
# headless browser. They start the real binary, which serves on a free port of its own.
if(TARGET tavorin-plc AND TARGET tavorin_host_web)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    find_package(nlohmann_json CONFIG REQUIRED)
    set(TAVORIN_WEB_TSAN
        "TSAN_OPTIONS=string_append::suppressions=${CMAKE_CURRENT_SOURCE_DIR}/web/tsan.supp")
    function(tavorin_web_test name)
        add_executable(${name} ${ARGN})
        target_compile_options(${name} PRIVATE ${TAVORIN_WARNINGS})
        target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} PRIVATE PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json
                              GTest::gtest GTest::gtest_main Threads::Threads)
        add_dependencies(${name} tavorin-plc)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                             PROPERTIES ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>"
                                        ENVIRONMENT_MODIFICATION "${TAVORIN_WEB_TSAN}"
                                        TIMEOUT 90)
    endfunction()
    # The API, ctl, the limits, the variable query and the access guard: one executable,
    # compiled in batches.
    tavorin_web_test(web_test ${CMAKE_CURRENT_SOURCE_DIR}/web/web_api_test.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/web/web_access_test.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/web/web_ctl_test.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/web/web_limits_test.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/web/variable_query_test.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/web/access_guard_test.cpp)
    target_link_libraries(web_test PRIVATE tavorin_host_web)
    tavorin_unity_build(web_test)
    # The live stream against the module's registrations (dlopen); the PLC never starts.
    add_executable(web_event_stream_test ${CMAKE_CURRENT_SOURCE_DIR}/web/event_stream_test.cpp)
    target_compile_options(web_event_stream_test PRIVATE ${TAVORIN_WARNINGS})
    target_link_libraries(web_event_stream_test PRIVATE tavorin_host_web GTest::gtest
                          GTest::gtest_main)
    add_dependencies(web_event_stream_test tavorin_plc)
    gtest_discover_tests(web_event_stream_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>"
                                    TIMEOUT 60)
endif()

# The page in headless Chromium, driven by playwright-core from the page's npm packages.
if(TARGET tavorin-plc AND TARGET tavorin_web_page)
    find_program(TAVORIN_NODE node REQUIRED)
    add_test(NAME WebBrowser.PageForcesPlotsReleasesAndReconnects
             COMMAND ${TAVORIN_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/browser_test.cjs)
    set_tests_properties(WebBrowser.PageForcesPlotsReleasesAndReconnects PROPERTIES
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_NODE_MODULES=${CMAKE_BINARY_DIR}/web-npm/node_modules;TAVORIN_OUT=${CMAKE_BINARY_DIR}"
        ENVIRONMENT_MODIFICATION "${TAVORIN_WEB_TSAN}" TIMEOUT 120 PROCESSORS 2 COST 20)
    # A generated plant program of 2 000 variables, built by the service at its start.
    add_test(NAME WebBrowser.LargeProgramTreeSearchForceAndTrend
             COMMAND ${TAVORIN_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/browser_large_test.cjs)
    set_tests_properties(WebBrowser.LargeProgramTreeSearchForceAndTrend PROPERTIES
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_NODE_MODULES=${CMAKE_BINARY_DIR}/web-npm/node_modules;TAVORIN_OUT=${CMAKE_BINARY_DIR};TAVORIN_GENERATOR=${CMAKE_SOURCE_DIR}/scripts/generate_plant.py"
        ENVIRONMENT_MODIFICATION "${TAVORIN_WEB_TSAN}" TIMEOUT 180 PROCESSORS 2 COST 20)
endif()
