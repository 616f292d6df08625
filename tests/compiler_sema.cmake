# Tests of the compiler's checker: typical mistakes with their exact diagnostics, well-typed
# programs that check clean, warnings, and the checked model the code generator reads. They
# parse through the real front end and read the standard library's files from the source tree.
file(GLOB TAVORIN_SEMA_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/compiler/sema/*_test.cpp)
foreach(test_source ${TAVORIN_SEMA_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(compiler_sema_${test_name} ${test_source})
    target_compile_options(compiler_sema_${test_name} PRIVATE ${TAVORIN_WARNINGS})
    target_compile_definitions(compiler_sema_${test_name} PRIVATE TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(compiler_sema_${test_name} PRIVATE tavorin_stc_sema GTest::gtest GTest::gtest_main)
    gtest_discover_tests(compiler_sema_${test_name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120)
endforeach()
