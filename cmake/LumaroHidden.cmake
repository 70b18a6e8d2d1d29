# Texts the programs carry only scrambled (the candidate list, the command templates, the About
# texts): hidegen (tools/) turns the readable files into byte blocks at build time.
#
# lumaro_hidden_texts(<target> OUTPUT <basename> [BLOCKS name=file...]
#                     [KEYFILES file...] [LINUX_KEYFILES file...] [WINDOWS_KEYFILES file...])
#   Generates <basename>.h/.cpp in the calling folder's binary dir and links them into <target>;
#   the platform's key files are taken besides KEYFILES. Nothing when <target> is not built.
function(lumaro_hidden_texts target)
    if(NOT TARGET ${target})
        return()
    endif()
    cmake_parse_arguments(ARG "" "OUTPUT" "BLOCKS;KEYFILES;LINUX_KEYFILES;WINDOWS_KEYFILES" ${ARGN})
    if(WIN32)
        list(APPEND ARG_KEYFILES ${ARG_WINDOWS_KEYFILES})
    else()
        list(APPEND ARG_KEYFILES ${ARG_LINUX_KEYFILES})
    endif()
    set(out_h ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT}.h)
    set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT}.cpp)
    set(args "")
    set(deps "")
    foreach(b IN LISTS ARG_BLOCKS)
        string(REPLACE "=" ";" parts "${b}")
        list(GET parts 0 name)
        list(GET parts 1 file)
        get_filename_component(file "${file}" ABSOLUTE)
        list(APPEND args "${name}=${file}")
        list(APPEND deps "${file}")
    endforeach()
    foreach(k IN LISTS ARG_KEYFILES)
        get_filename_component(k "${k}" ABSOLUTE)
        list(APPEND args "@${k}")
        list(APPEND deps "${k}")
    endforeach()
    add_custom_command(OUTPUT ${out_h} ${out_cpp}
        COMMAND hidegen ${out_h} ${out_cpp} ${args}
        DEPENDS hidegen ${deps}
        COMMENT "Scrambling texts into ${ARG_OUTPUT}"
        VERBATIM)
    # The rule must live in the folder that calls this; an object library here carries it to
    # the target, which may be defined elsewhere.
    add_library(${ARG_OUTPUT} OBJECT ${out_h} ${out_cpp})
    target_include_directories(${ARG_OUTPUT} PUBLIC ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/src/candidates)
    target_link_libraries(${target} PUBLIC ${ARG_OUTPUT})
endfunction()
