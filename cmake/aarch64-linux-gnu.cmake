# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu),
# against Debian's arm64 packages of Qt unpacked into a folder of their own, LEXITALLY_SYSROOT
# (scripts/arm64 makes one). The C and C++ run-times come with the compiler, from
# /usr/aarch64-linux-gnu; Qt, its headers and CMake packages, and the libraries it links come
# from the folder. A Qt of this version on the build machine runs the tools, moc and rcc, when
# QT_HOST_PATH names it (Qt 6); Qt 5 finds them in the folder, where scripts/arm64 links them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LEXITALLY_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${LEXITALLY_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LEXITALLY_CROSS_TRIPLE}-g++)

set(LEXITALLY_SYSROOT "" CACHE PATH "Folder of the arm64 packages unpacked, with Qt among them")
# Checks that CMake compiles in projects of their own read this file again, and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LEXITALLY_SYSROOT)

if(NOT IS_DIRECTORY "${LEXITALLY_SYSROOT}")
    message(FATAL_ERROR "LEXITALLY_SYSROOT is '${LEXITALLY_SYSROOT}': set it to the folder of Debian's arm64 packages "
                        "of Qt unpacked, which scripts/arm64 makes.")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LEXITALLY_CROSS_TRIPLE} ${LEXITALLY_SYSROOT})
# The libraries that Qt's libraries link are found in the folder when the program is linked, and
# the program does not name them itself. (These flags are taken once, when the build folder is
# made: another folder needs another build folder.)
set(link_path "${LEXITALLY_SYSROOT}/usr/lib/${LEXITALLY_CROSS_TRIPLE}:${LEXITALLY_SYSROOT}/lib/${LEXITALLY_CROSS_TRIPLE}")
foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -Wl,-rpath-link,${link_path}")
endforeach()
unset(link_path)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
