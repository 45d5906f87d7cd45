# Run by `cmake --install` (and by CPack): installs the systemd units and the
# units' settings file for the prefix in force at install time, so that the
# units start the program that was installed beside them. Under the prefix
# /usr (the Debian package) they go where the system's own packages keep
# them: /lib/systemd/system and /etc/default; under any other prefix, below
# that prefix (systemd also reads /usr/local/lib/systemd/system).
#
# Set by the install rule that includes this file: LINEGATE_PACKAGING_DIR,
# LINEGATE_STAGING_DIR, LINEGATE_BINDIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unit_dir "/lib/systemd/system")
    set(settings_dir "/etc/default")
else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
    set(settings_dir "${CMAKE_INSTALL_PREFIX}/etc/default")
endif()
if(IS_ABSOLUTE "${LINEGATE_BINDIR}")
    set(PROGRAM "${LINEGATE_BINDIR}/linegate")
else()
    set(PROGRAM "${CMAKE_INSTALL_PREFIX}/${LINEGATE_BINDIR}/linegate")
endif()
set(ENVIRONMENT_FILE "${settings_dir}/linegate")

set(units)
foreach(kind busy release)
    set(UNIT_NAME "linegate-${kind}@")
    if(kind STREQUAL "busy")
        set(UNIT_SUMMARY "Busies out the dial-up line on one port: takes its modem off hook.")
        set(UNIT_DESCRIPTION "Busy out the dial-up line")
        set(UNIT_OPTION "")
        set(OTHER_UNIT "linegate-release@")
        set(OTHER_ORDER "After")
        set(TIMER_SUMMARY "Busies out the line on one port every night at 22:00.")
        set(TIMER_WHEN "at night")
        set(TIMER_CALENDAR "*-*-* 22:00:00")
    else()
        set(UNIT_SUMMARY "Releases the dial-up line on one port: puts its modem back on hook.")
        set(UNIT_DESCRIPTION "Release the dial-up line")
        set(UNIT_OPTION " X")
        set(OTHER_UNIT "linegate-busy@")
        set(OTHER_ORDER "Before")
        set(TIMER_SUMMARY "Releases the line on one port every morning at 06:00.")
        set(TIMER_WHEN "in the morning")
        set(TIMER_CALENDAR "*-*-* 06:00:00")
    endif()
    configure_file("${LINEGATE_PACKAGING_DIR}/service.in"
                   "${LINEGATE_STAGING_DIR}/${UNIT_NAME}.service" @ONLY)
    configure_file("${LINEGATE_PACKAGING_DIR}/timer.in"
                   "${LINEGATE_STAGING_DIR}/${UNIT_NAME}.timer" @ONLY)
    list(APPEND units "${LINEGATE_STAGING_DIR}/${UNIT_NAME}.service"
         "${LINEGATE_STAGING_DIR}/${UNIT_NAME}.timer")
endforeach()
file(INSTALL ${units} DESTINATION "${unit_dir}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
     GROUP_READ WORLD_READ)

# The settings file is the administrator's once it is there: an install over
# a running system leaves an existing one alone (the package marks it as a
# conffile, so that dpkg does the same).
if(EXISTS "$ENV{DESTDIR}${ENVIRONMENT_FILE}")
    message(STATUS "Keeping: $ENV{DESTDIR}${ENVIRONMENT_FILE}")
else()
    file(INSTALL "${LINEGATE_PACKAGING_DIR}/default" DESTINATION "${settings_dir}"
         RENAME linegate FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
