# Tests of the compiler's checker: typical mistakes with their exact diagnostics, well-typed
# programs that check clean, warnings, and the checked model the code generator reads. They
# parse through the real front end and read the standard library's files from the source tree.
# One executable, compiled in batches: the files share the front end's and gtest's headers.
file(GLOB TAVORIN_SEMA_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/compiler/sema/*_test.cpp)
add_executable(compiler_sema_test ${TAVORIN_SEMA_TESTS})
tavorin_unity_build(compiler_sema_test)
target_compile_options(compiler_sema_test PRIVATE ${TAVORIN_WARNINGS})
target_compile_definitions(compiler_sema_test PRIVATE TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(compiler_sema_test PRIVATE tavorin_stc_sema GTest::gtest GTest::gtest_main)
gtest_discover_tests(compiler_sema_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 120)
