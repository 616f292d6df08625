# The files tavorin-stc generated into DIR are exactly the C++ files EXPECTED (a list of names),
# besides its descriptions: the build compiles a fixed list.
file(GLOB generated RELATIVE ${DIR} ${DIR}/*.cpp ${DIR}/*.h)
list(SORT generated)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT generated STREQUAL expected)
    message(FATAL_ERROR "tavorin-stc generated ${generated} in ${DIR}, the build expects ${expected}")
endif()
