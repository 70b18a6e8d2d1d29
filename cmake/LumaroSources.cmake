# How each folder of the core adds its files, so no folder repeats platform guards.
#
# lumaro_sources(<target> [file...] [LINUX file...] [WINDOWS file...] [WINDOWS_LIBS lib...])
#   Adds the files before any keyword, and those of the platform being built, to <target>;
#   WINDOWS_LIBS are system libraries the Windows files need.
function(lumaro_sources target)
    cmake_parse_arguments(ARG "" "" "LINUX;WINDOWS;WINDOWS_LIBS" ${ARGN})
    target_sources(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
    if(WIN32)
        target_sources(${target} PRIVATE ${ARG_WINDOWS})
        if(ARG_WINDOWS_LIBS)
            target_link_libraries(${target} PUBLIC ${ARG_WINDOWS_LIBS})
        endif()
    else()
        target_sources(${target} PRIVATE ${ARG_LINUX})
    endif()
endfunction()
