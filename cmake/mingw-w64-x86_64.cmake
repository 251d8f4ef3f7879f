# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix): the
# POSIX thread model, whose libstdc++ has std::thread. Used both for Qt Core itself
# (scripts/windows-qt) and for lexitally (scripts/windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LEXITALLY_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LEXITALLY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LEXITALLY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LEXITALLY_MINGW_TRIPLE}-windres)

# Headers, libraries and CMake packages come from the MinGW tree (and from prefixes that the
# Qt tool chain adds), programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LEXITALLY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
