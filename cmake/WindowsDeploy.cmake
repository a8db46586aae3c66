# Installs, beside the Windows programs, every library and Qt plug-in they load, so that the installed folder
# (cmake --install <build> --prefix <folder>) runs as it is and the setup program packs exactly that folder.

# The Qt libraries and the plug-ins the program uses: the Windows platform and its native style. The offscreen
# platform serves the tests only and stays in the Qt prefix.
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets DESTINATION .)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin DESTINATION platforms)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin DESTINATION styles)

# The compiler's runtime, which every C++ library above shares.
set(runtimeDlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The compiler's runtime library ${dll} was not found")
    endif()
    list(APPEND runtimeDlls "${path}")
endforeach()

# libcurl is loaded on the first download, so no link names it; libsodium, libjpeg-turbo and zstd (Qt's) are
# linked. All come from the same prefix as Qt.
set(libraryDlls)
foreach(pattern libcurl*.dll libsodium*.dll libjpeg*.dll libzstd*.dll)
    set(found)
    foreach(prefix ${CMAKE_PREFIX_PATH} ${CMAKE_FIND_ROOT_PATH})
        file(GLOB matches "${prefix}/bin/${pattern}")
        list(APPEND found ${matches})
    endforeach()
    list(REMOVE_DUPLICATES found)
    if(NOT found)
        message(FATAL_ERROR "No ${pattern} in the prefix (${CMAKE_PREFIX_PATH})")
    endif()
    list(GET found 0 first)
    list(APPEND libraryDlls "${first}")
endforeach()
install(FILES ${runtimeDlls} ${libraryDlls} DESTINATION .)
