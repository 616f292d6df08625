# Tests of the compiler's front end: source positions, diagnostics, the literal grammar, the
# lexer and the parser. Pure functions over texts; the test binary runs in well under a second.
# One executable, compiled in batches: the files share the front end's and gtest's headers.
file(GLOB TAVORIN_SYNTAX_TESTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/compiler/syntax/*_test.cpp)
add_executable(compiler_syntax_test ${TAVORIN_SYNTAX_TESTS})
tavorin_unity_build(compiler_syntax_test)
target_compile_options(compiler_syntax_test PRIVATE ${TAVORIN_WARNINGS})
target_link_libraries(compiler_syntax_test PRIVATE tavorin_stc_syntax GTest::gtest GTest::gtest_main)
target_compile_definitions(compiler_syntax_test PRIVATE TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(compiler_syntax_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 60)
