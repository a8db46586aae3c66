# The Debian package, made by CPack from the install rules (scripts/build-deb.sh): the programs, the desktop
# entry, the icons, the AppStream metadata and the manual pages. The version-note CMake package is for the
# developers of the family's tools, who build from these sources; it stays out.

# Manual pages for every install; the changelog and copyright for the package only.
set(QUORVEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(quorvel_gzipped)
foreach(source man/quorvel-updater.1 man/quorvel-reg.1 man/quorvel-publish.1 debian/changelog)
    get_filename_component(name ${source} NAME)
    set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
    # -n: no name or time in the header, so that the same sources make the same package.
    add_custom_command(OUTPUT ${gzipped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
        COMMAND gzip -9nc ${QUORVEL_PACKAGING_DIR}/${source} > ${gzipped}
        DEPENDS ${QUORVEL_PACKAGING_DIR}/${source})
    list(APPEND quorvel_gzipped ${gzipped})
endforeach()
add_custom_target(quorvel_packaging_files ALL DEPENDS ${quorvel_gzipped})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel-updater.1.gz
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel-reg.1.gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel-publish.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(QUORVEL_DEB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvel-updater)
install(FILES ${QUORVEL_PACKAGING_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${QUORVEL_DEB_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-updater)
# The Debian version is the program's (0.9.5, as --version and the AppStream release say); the fourth part
# of the file version is for Windows.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_CONTACT "Quorvel <updater@quorvel.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the chosen components: without components CPack would take what a plain install takes.
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://updates.quorvel.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program loads libcurl with its first download (dpkg-shlibdeps cannot see that); it is the program's
# whole purpose, so it is a dependency and not a recommendation.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "updater and launcher of the Quorvel tools")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvel Updater shows every tool of the Quorvel family in one window, with
a badge that tells whether it is installed and whether a newer version is
available. It downloads installers on request, checks their digests and
starts the installed tools with one click. It stays in the notification area
and can start with the session.
.
The package also holds quorvel-reg, which reads and writes the registry hive
where the family's tools record themselves, in the language of reg.exe, and
quorvel-publish, which makes, signs and checks the family's list.")
include(CPack)
