# The service's Python loop against the real module.
tavorin_integration_test(python_service_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/python_service_test.cpp
    LIBS tavorin_host_python)
