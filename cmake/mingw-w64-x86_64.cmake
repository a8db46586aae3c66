# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so std::thread and std::mutex
# work). The libraries the program needs (Qt, libcurl, libjpeg-turbo, libsodium, zstd) come from one prefix,
# named by QUORVEL_WINDOWS_PREFIX (environment or cache; scripts/windows-deps.sh prints it); the tests run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_PREFIX}-windres)

if(NOT QUORVEL_WINDOWS_PREFIX AND DEFINED ENV{QUORVEL_WINDOWS_PREFIX})
    set(QUORVEL_WINDOWS_PREFIX $ENV{QUORVEL_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_PREFIX} ${QUORVEL_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${QUORVEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's code generators (moc, rcc, uic) are the build machine's own Qt of the same version.
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
