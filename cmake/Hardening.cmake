# lexitally_hardening: the hardening Debian gives its packages (what dpkg-buildflags prints, with
# hardening=+all): fortified C library calls, stack protection, stack clash and control-flow
# protection where the compiler has them, and a read-only relocation table bound at start-up. It
# applies to the optimised configurations, since fortification needs the optimiser, and only to
# ELF targets built by gcc or clang: MinGW and MSVC have their own equivalents, and -z relro is an
# ELF linker's option. The sanitizer and fuzzer builds are left as they are, their instrumentation
# being the check there.

option(LEXITALLY_HARDENING "Build the optimised configurations with Debian's hardening flags" ON)

add_library(lexitally_hardening INTERFACE)
# Whether the executable of a single-configuration build is hardened, which the install test
# checks the package for.
set(LEXITALLY_HARDENED OFF)
if(LEXITALLY_HARDENING AND NOT LEXITALLY_SANITIZE AND NOT LEXITALLY_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND UNIX AND NOT APPLE)
    include(CheckCXXCompilerFlag)
    set(optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
    set(flags -fstack-protector-strong)
    # A level that the packager set in CXXFLAGS wins; -U first, for compilers that predefine one.
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
        list(APPEND flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
    endif()
    foreach(flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "LEXITALLY_HAS${flag}" has_flag)
        check_cxx_compiler_flag(${flag} ${has_flag})
        if(${has_flag})
            list(APPEND flags ${flag})
        endif()
    endforeach()
    target_compile_options(lexitally_hardening INTERFACE "$<${optimised}:${flags}>")
    target_link_options(lexitally_hardening INTERFACE "$<${optimised}:LINKER:-z,relro,-z,now>")
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        set(LEXITALLY_HARDENED ON)
    endif()
endif()
