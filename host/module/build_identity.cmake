# cmake -DOUTPUT=file -DROOT=dir -DSOURCES=a;b;c -P build_identity.cmake
# Hashes each source's path (relative to ROOT, so the identity does not depend on where the
# tree is checked out) and content, in the given order, into one hex SHA-256.
set(material "")
foreach(source IN LISTS SOURCES)
    file(RELATIVE_PATH name ${ROOT} ${source})
    file(SHA256 ${source} digest)
    string(APPEND material "${name} ${digest}\n")
endforeach()
string(SHA256 identity "${material}")
# Rewrite only on a change, so nothing that depends on the file rebuilds without need.
set(previous "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL "${identity}\n")
    file(WRITE ${OUTPUT} "${identity}\n")
endif()
