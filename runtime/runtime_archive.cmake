# The runtime archive libtavorin_runtime.a: everything of the module but the program (the
# cells, the runtime, the Linux platform, the debugger, the Python bridge and the native library
# blocks), for linking with the C++ generated from a program into libtavorin_plc.so. Next to it
# the toolchain file tavorin_runtime.json says how to compile and link against it.
#
# The archive holds one relocatable object, the runtime's objects linked together (ld -r), so
# that one reference from the program pulls in all of it: TV_DEBUG_STORAGE refers to
# tv_runtime_anchor (debugger/variable_table.h). The module's exports (startPLC, ...) are not
# referenced by the program, and an archive of separate members would give a library without
# them.
if(TAVORIN_SANITIZE STREQUAL "fuzz")
    return()
endif()

set(TAVORIN_RUNTIME_ARCHIVE ${CMAKE_BINARY_DIR}/libtavorin_runtime.a)
set(TAVORIN_RUNTIME_OBJECT ${CMAKE_BINARY_DIR}/CMakeFiles/tavorin_runtime.o)
add_custom_command(OUTPUT ${TAVORIN_RUNTIME_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${TAVORIN_RUNTIME_ARCHIVE} ${TAVORIN_RUNTIME_OBJECT}
    COMMAND ${CMAKE_LINKER} -r -o ${TAVORIN_RUNTIME_OBJECT} ${TAVORIN_RUNTIME_OBJECTS}
    COMMAND ${CMAKE_AR} qc ${TAVORIN_RUNTIME_ARCHIVE} ${TAVORIN_RUNTIME_OBJECT}
    COMMAND ${CMAKE_RANLIB} ${TAVORIN_RUNTIME_ARCHIVE}
    DEPENDS ${TAVORIN_RUNTIME_OBJECTS}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the runtime archive libtavorin_runtime.a" VERBATIM)
add_custom_target(tavorin_runtime_archive ALL DEPENDS ${TAVORIN_RUNTIME_ARCHIVE})
add_dependencies(tavorin_runtime_archive tavorin_cells_objs tavorin_runtime_objs
                 tavorin_platform_objs tavorin_app_objs)
# The archive as a target of this build (tests link it like any library).
add_library(tavorin_runtime STATIC IMPORTED GLOBAL)
set_target_properties(tavorin_runtime PROPERTIES IMPORTED_LOCATION ${TAVORIN_RUNTIME_ARCHIVE})
add_dependencies(tavorin_runtime tavorin_runtime_archive)
target_link_libraries(tavorin_runtime INTERFACE Threads::Threads)

# The flags the archive's objects were compiled with, as far as they matter to code that links
# with them: the language, position independence, visibility, the build type's optimisation,
# _GNU_SOURCE and the sanitizers.
set(TAVORIN_RUNTIME_CXX_FLAGS -std=c++20 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden)
string(TOUPPER "${CMAKE_BUILD_TYPE}" tavorin_build_type)
separate_arguments(tavorin_global_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
separate_arguments(tavorin_type_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_${tavorin_build_type}}")
list(APPEND TAVORIN_RUNTIME_CXX_FLAGS ${tavorin_global_flags} ${tavorin_type_flags} -D_GNU_SOURCE
     ${TAVORIN_SANITIZE_CXX_FLAGS})
set(TAVORIN_RUNTIME_LINK_FLAGS -shared -Wl,-Bsymbolic -Wl,--no-undefined -pthread
    ${TAVORIN_SANITIZE_LINK_FLAGS})

function(tavorin_json_array out)
    set(items)
    foreach(item ${ARGN})
        string(REPLACE "\\" "\\\\" item "${item}")
        string(REPLACE "\"" "\\\"" item "${item}")
        list(APPEND items "\"${item}\"")
    endforeach()
    list(JOIN items ", " joined)
    set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# archive and include_dir: absolute in the build tree, relative to the file once installed.
function(tavorin_write_toolchain path archive include_dir cxx)
    tavorin_json_array(includes "${include_dir}")
    tavorin_json_array(cxx_flags ${TAVORIN_RUNTIME_CXX_FLAGS})
    tavorin_json_array(link_flags ${TAVORIN_RUNTIME_LINK_FLAGS})
    file(CONFIGURE OUTPUT ${path} CONTENT "{
  \"archive\": \"${archive}\",
  \"include_dirs\": ${includes},
  \"cxx\": \"${cxx}\",
  \"cxx_flags\": ${cxx_flags},
  \"link_flags\": ${link_flags}
}
" @ONLY)
endfunction()

tavorin_write_toolchain(${CMAKE_BINARY_DIR}/tavorin_runtime.json ${TAVORIN_RUNTIME_ARCHIVE}
                        ${CMAKE_SOURCE_DIR} ${CMAKE_CXX_COMPILER})
# Installed: the package depends on g++, which is found in PATH on the target.
tavorin_write_toolchain(${CMAKE_BINARY_DIR}/install/tavorin_runtime.json libtavorin_runtime.a
                        ../../share/tavorin-plc/include g++)

install(FILES ${TAVORIN_RUNTIME_ARCHIVE} ${CMAKE_BINARY_DIR}/install/tavorin_runtime.json
        DESTINATION lib/tavorin-plc)
# The headers the generated code includes, and the ones they include in turn.
file(GLOB tavorin_cell_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cells/*.h)
install(FILES ${tavorin_cell_headers} DESTINATION share/tavorin-plc/include/cells)
install(FILES ${CMAKE_SOURCE_DIR}/runtime/export.h ${CMAKE_SOURCE_DIR}/runtime/plc_frame.h
              ${CMAKE_SOURCE_DIR}/runtime/task_monitor.h
              ${CMAKE_SOURCE_DIR}/runtime/plc_log.h
        DESTINATION share/tavorin-plc/include/runtime)
install(FILES ${CMAKE_SOURCE_DIR}/debugger/plc_debugger.h
              ${CMAKE_SOURCE_DIR}/debugger/variable_table.h
        DESTINATION share/tavorin-plc/include/debugger)
install(FILES ${CMAKE_SOURCE_DIR}/application/python_blocks.h
              ${CMAKE_SOURCE_DIR}/application/logger.h ${CMAKE_SOURCE_DIR}/application/if_blocks.h
        DESTINATION share/tavorin-plc/include/application)
install(FILES ${CMAKE_SOURCE_DIR}/python_bridge/py_ext.h
        DESTINATION share/tavorin-plc/include/python_bridge)
install(FILES ${CMAKE_SOURCE_DIR}/platform/platform.h
        DESTINATION share/tavorin-plc/include/platform)
