# Warnings for every target of the project; errors when FOLVANE_WERROR is on (CI).
function(folvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wnon-virtual-dtor
                                             -Wold-style-cast -Woverloaded-virtual)
    if(FOLVANE_SANITIZE)
        # With the sanitizers' instrumentation, GCC's uninitialised-use analysis misreads the
        # standard library's own code (std::regex's std::function members); the normal build
        # keeps the warning.
        target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
    if(FOLVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
