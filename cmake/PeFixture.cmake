# Real PE executables for tests, made from .rc files with binutils-mingw-w64 alone (no cross compiler): the
# resource script is compiled by windres (through the host's C preprocessor), a one-instruction entry point is
# assembled, and ld links both into an image.
#
# quorvel_pe_fixture_tools_found(<var>)   TRUE when the tools for both architectures are there
# quorvel_add_pe_fixture(<output> <rc-file> <x86_64|i686> [files the .rc includes...])

function(quorvel_pe_fixture_tools_found var)
    set(found TRUE)
    find_program(QUORVEL_HOST_CPP cpp)
    if(NOT QUORVEL_HOST_CPP)
        set(found FALSE)
    endif()
    foreach(arch IN ITEMS x86_64 i686)
        foreach(tool IN ITEMS windres as ld)
            find_program(QUORVEL_${arch}_${tool} ${arch}-w64-mingw32-${tool})
            if(NOT QUORVEL_${arch}_${tool})
                set(found FALSE)
            endif()
        endforeach()
    endforeach()
    set(${var} ${found} PARENT_SCOPE)
endfunction()

function(quorvel_add_pe_fixture output rc arch)
    get_filename_component(rcDir "${rc}" DIRECTORY)
    get_filename_component(name "${output}" NAME_WE)
    get_filename_component(outDir "${output}" DIRECTORY)
    set(entrySource "${CMAKE_CURRENT_BINARY_DIR}/pe_fixture_entry.s")
    if(NOT EXISTS "${entrySource}")
        file(WRITE "${entrySource}" ".globl start\n.text\nstart:\n    ret\n")
    endif()
    set(resObject "${outDir}/${name}.res.o")
    set(entryObject "${outDir}/${name}.entry.o")
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${outDir}"
        COMMAND ${QUORVEL_${arch}_windres} --preprocessor=${QUORVEL_HOST_CPP} --include-dir=${rcDir}
                -O coff -i "${rc}" -o "${resObject}"
        COMMAND ${QUORVEL_${arch}_as} "${entrySource}" -o "${entryObject}"
        COMMAND ${QUORVEL_${arch}_ld} -e start --subsystem windows -o "${output}" "${entryObject}" "${resObject}"
        DEPENDS "${rc}" ${ARGN}
        COMMENT "Making the PE test fixture ${name}"
        VERBATIM)
endfunction()
