# The service's shared toolkit (host/net, host/util): the address grammar, binding and the
# allow-list, the stoppable thread, the descriptor wait, the wait for a condition and the JSON
# writer. None needs the module or the real timer.
add_executable(host_toolkit_test ${CMAKE_CURRENT_SOURCE_DIR}/host/endpoint_test.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/host/toolkit_test.cpp)
target_compile_options(host_toolkit_test PRIVATE ${TAVORIN_WARNINGS})
tavorin_unity_build(host_toolkit_test)
target_include_directories(host_toolkit_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(host_toolkit_test PRIVATE tavorin_host_net tavorin_host_util GTest::gtest
                      GTest::gtest_main)
gtest_discover_tests(host_toolkit_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 30)
