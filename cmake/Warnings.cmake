# lexitally_warnings: the compiler warnings every target of the project is built with, linked
# PRIVATE by the library, the executable and the tests. LEXITALLY_WERROR turns them into errors;
# .ci/run sets it, so that a new warning fails the checks while a developer's build only shows it.

option(LEXITALLY_WERROR "Treat compiler warnings as errors (set by the continuous integration)" OFF)

add_library(lexitally_warnings INTERFACE)
if(MSVC)
    target_compile_options(lexitally_warnings INTERFACE /W4 $<$<BOOL:${LEXITALLY_WERROR}>:/WX>)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(lexitally_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
                           $<$<BOOL:${LEXITALLY_WERROR}>:-Werror>)
endif()
