# What a Linux installation holds besides the programs, the desktop entry and the icons: manual
# pages, shell completion and the package's own documents. Debian wants manual pages and the
# changelog compressed without a time stamp (gzip -n), so packages built twice are the same.
find_program(LUMARO_GZIP gzip REQUIRED)

set(lumaro_docs_dir ${PROJECT_BINARY_DIR}/share-docs)
set(lumaro_man_pages lumarodns-cli.1)
if(LUMARO_BUILD_GUI)
    list(APPEND lumaro_man_pages lumarodns.1)
endif()

set(lumaro_compressed)
foreach(page ${lumaro_man_pages})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${lumaro_docs_dir}/${page} @ONLY)
    list(APPEND lumaro_compressed ${lumaro_docs_dir}/${page})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/resources/package/changelog.in ${lumaro_docs_dir}/changelog @ONLY)
list(APPEND lumaro_compressed ${lumaro_docs_dir}/changelog)

set(lumaro_gz_files)
foreach(file ${lumaro_compressed})
    add_custom_command(OUTPUT ${file}.gz
                       COMMAND ${LUMARO_GZIP} -9 -n -f -k ${file}
                       DEPENDS ${file}
                       COMMENT "Compressing ${file}"
                       VERBATIM)
    list(APPEND lumaro_gz_files ${file}.gz)
endforeach()
add_custom_target(lumaro_linux_docs ALL DEPENDS ${lumaro_gz_files})

foreach(page ${lumaro_man_pages})
    install(FILES ${lumaro_docs_dir}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${lumaro_docs_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/package/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumarodns)
install(FILES ${PROJECT_SOURCE_DIR}/resources/bash-completion/lumarodns-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
