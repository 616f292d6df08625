# The program's own exports, one a line, into OUTPUT: every name plc_program.h (HEADER) declares
# with TV_EXPORT, and the configuration's names every program defines for the runtime
# (runtime/plc_frame.h).
file(STRINGS ${HEADER} lines REGEX "^TV_EXPORT ")
set(names config_init__ config_run__ common_ticktime__ greatest_tick_count__)
foreach(line ${lines})
    if(line MATCHES "([A-Za-z_][A-Za-z_0-9]*) *[(;\\[]")
        list(APPEND names ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT names)
list(JOIN names "\n" text)
file(WRITE ${OUTPUT} "${text}\n")
