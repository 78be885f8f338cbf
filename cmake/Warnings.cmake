# Warnings for every target of the project; errors when FOLVANE_WERROR is on (CI).
function(folvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wnon-virtual-dtor
                                             -Wold-style-cast -Woverloaded-virtual)
    if(FOLVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
