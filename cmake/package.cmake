# What `cmake --install` puts beside the program, and the Debian package that
# `cpack -G DEB` makes of it (linegate_<version>_<arch>.deb, laid out as
# Debian's own packages are).

# The installed program is stripped, by `cmake --install` and for the package.
if(CMAKE_STRIP)
    install(CODE "
        set(linegate_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/linegate\")
        message(STATUS \"Stripping: \${linegate_program}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all --remove-section=.comment
                                \"\${linegate_program}\" COMMAND_ERROR_IS_FATAL ANY)
    ")
endif()

# The man page, written in Markdown (doc/linegate.1.md) and turned into roff by
# lowdown: -s for the .TH line from the file's metadata, --out-no-smarty so that
# "--" and quotes stay the characters a reader types. cmake/man_page.awk then
# sets it as a hand-written page is set at 80 columns: no hyphenation, flush
# left, and each tag of a definition list (statuses, options, variables) on a
# .TP paragraph, beside its text when it is short.
find_program(LOWDOWN_PROGRAM lowdown REQUIRED)
find_program(AWK_PROGRAM NAMES awk mawk gawk REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/linegate.1
                   COMMAND ${LOWDOWN_PROGRAM} -s -tman --out-no-smarty
                           -o ${CMAKE_CURRENT_BINARY_DIR}/linegate.1.lowdown
                           ${CMAKE_CURRENT_SOURCE_DIR}/doc/linegate.1.md
                   COMMAND ${AWK_PROGRAM} -f ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man_page.awk
                           ${CMAKE_CURRENT_BINARY_DIR}/linegate.1.lowdown
                           > ${CMAKE_CURRENT_BINARY_DIR}/linegate.1
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/linegate.1.md
                           ${CMAKE_CURRENT_SOURCE_DIR}/cmake/man_page.awk
                   VERBATIM)

# The man page and the changelog, compressed as Debian keeps them (-n: no
# name or time stamp in the file, so that two builds give the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(linegate_compressed)
foreach(source ${CMAKE_CURRENT_BINARY_DIR}/linegate.1
               ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
                       COMMAND ${GZIP_PROGRAM} -9nc ${source}
                               > ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
                       DEPENDS ${source} VERBATIM)
    list(APPEND linegate_compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(linegate_compressed_docs ALL DEPENDS ${linegate_compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/linegate.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(CODE "
    set(LINEGATE_PACKAGING_DIR \"${CMAKE_CURRENT_SOURCE_DIR}/packaging\")
    set(LINEGATE_STAGING_DIR \"${CMAKE_CURRENT_BINARY_DIR}/systemd\")
    set(LINEGATE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
")
install(SCRIPT cmake/install_system_files.cmake)

set(LINEGATE_PACKAGE_MAINTAINER
    "linegate maintainers <maintainers@users.noreply.c-seed-59edffed.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME linegate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "busy out a dial-up line, or release it again")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "linegate takes the modem on a serial port off hook (it sends ATH1), so that
callers get a busy signal, or with the option X puts it back on hook (ATH0),
so that the line rings again. Before it sends anything it checks that the
port answers and that no call is in progress: a connected call is never
disturbed. It honours UUCP lock files and leaves DTR raised.
.
The package holds systemd template units and timers that busy out a line at
night and release it in the morning; the instance is the port number.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LINEGATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts stop and disable the units' enabled timers on
# remove and clear what the units made on purge; they stop and reset units
# through init-system-helpers' deb-systemd-invoke, as debhelper's do.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
