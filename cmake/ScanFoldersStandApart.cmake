# The two scanner paths stand apart: nothing in scan/twain includes from scan/wia or links its
# library, nor the other way round; what both need lives in scan/common. Run as a script
# (cmake -DSOURCE_DIR=<src> -P ScanFoldersStandApart.cmake) by a test, and at configure time.
# Fails naming every file and line that reaches across.

function(folvane_check_scan_folders source_dir)
    set(problems "")
    foreach(pair "twain;wia" "wia;twain")
        list(GET pair 0 folder)
        list(GET pair 1 other)
        file(GLOB_RECURSE files "${source_dir}/scan/${folder}/*")
        foreach(file IN LISTS files)
            file(STRINGS "${file}" lines REGEX "(#[ \t]*include|folvane_)")
            foreach(line IN LISTS lines)
                if(line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
                    if(CMAKE_MATCH_1 MATCHES "(^|/)${other}/")
                        list(APPEND problems "${file}: ${line}")
                    endif()
                elseif(line MATCHES "folvane_${other}([^a-z_]|$)")
                    list(APPEND problems "${file}: ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
    if(problems)
        list(JOIN problems "\n  " text)
        message(FATAL_ERROR "scan/twain and scan/wia must not refer to each other "
                            "(move what both use to scan/common):\n  ${text}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    folvane_check_scan_folders("${SOURCE_DIR}")
endif()
