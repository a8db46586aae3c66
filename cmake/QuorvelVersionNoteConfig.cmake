# find_package(QuorvelVersionNote) gives quorvel_add_version_note(<target> <v1> <v2> <v3> <v4>).
include("${CMAKE_CURRENT_LIST_DIR}/VersionNote.cmake")
