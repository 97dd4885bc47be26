# Installing KELDRAVOST like any other program of a Linux desktop, and the Debian package that
# does it: `cmake --build build/default --target package` writes keldravost_VERSION_ARCH.deb.
# The package holds the program, its desktop entry and icon under the application id, the
# AppStream metadata, the manual pages made from --help, the bash completion, and the step
# box's firmware where the AVR tools built it.

# The reverse-DNS name by which desktops, software centres and Wayland compositors know the
# program: the desktop entry, the icon and the metadata are installed under it, and the window
# program announces it (QGuiApplication::setDesktopFileName).
set(KELDRAVOST_APP_ID org.keldravost.Keldravost)
set(KELDRAVOST_MAINTAINER "KELDRAVOST developers <dev@keldravost.org>")
target_compile_definitions(keldravost_app PRIVATE KELDRAVOST_APP_ID="${KELDRAVOST_APP_ID}")

include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)

set(resources ${CMAKE_SOURCE_DIR}/resources)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
install(FILES ${resources}/${KELDRAVOST_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${resources}/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KELDRAVOST_APP_ID}.svg)
install(FILES ${resources}/${KELDRAVOST_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The coil recipe's file type, so that a file manager opens a .kcoil file with the program.
install(FILES ${resources}/${KELDRAVOST_APP_ID}.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${KELDRAVOST_APP_ID}.xml)
install(FILES ${resources}/keldravost.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME keldravost)
install(FILES ${resources}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What Debian's package checker reports and we accept, each with its reason.
install(FILES ${resources}/keldravost.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME keldravost)

# Debian keeps a package's changelog and manual pages compressed, without a time stamp.
find_program(KELDRAVOST_GZIP gzip REQUIRED)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${KELDRAVOST_GZIP} -9 -n -c ${resources}/changelog > ${changelog}
    DEPENDS ${resources}/changelog VERBATIM)
add_custom_target(keldravost_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README, which the manual pages and the helps point to: the recipe format, the JSON keys,
# and the step box's wiring tables (the window's Help > Wiring shows the same section).
set(readme ${CMAKE_BINARY_DIR}/packaging/README.md.gz)
set(KELDRAVOST_README_PATH ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/README.md.gz)
add_custom_command(
    OUTPUT ${readme}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${KELDRAVOST_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/README.md > ${readme}
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md VERBATIM)
add_custom_target(keldravost_readme ALL DEPENDS ${readme})
install(FILES ${readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The step box's firmware, where the AVR tools built it (firmware/ installs it): the manual says
# where it is and how to flash it, and the package check looks for it.
set(man_includes ${resources}/keldravost.h2m)
set(KELDRAVOST_FIRMWARE_NAME "")
if(TARGET step_box_firmware AND DEFINED KELDRAVOST_STEP_BOX_HEX)
    get_filename_component(KELDRAVOST_FIRMWARE_NAME ${KELDRAVOST_STEP_BOX_HEX} NAME)
    set(KELDRAVOST_FIRMWARE_PATH
        ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/keldravost/firmware/${KELDRAVOST_FIRMWARE_NAME})
    configure_file(${resources}/step-box-firmware.h2m.in
                   ${CMAKE_BINARY_DIR}/packaging/step-box-firmware.h2m @ONLY)
    list(APPEND man_includes ${CMAKE_BINARY_DIR}/packaging/step-box-firmware.h2m)
endif()

# The manual pages, made from the built program's --help when help2man is there.
find_program(KELDRAVOST_HELP2MAN help2man)
set(KELDRAVOST_MAN_DIR ${CMAKE_BINARY_DIR}/man)
if(KELDRAVOST_HELP2MAN)
    set(man_stamp ${CMAKE_BINARY_DIR}/man.stamp)
    list(JOIN man_includes "|" man_include_list)
    add_custom_command(
        OUTPUT ${man_stamp}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:keldravost>
                -DHELP2MAN=${KELDRAVOST_HELP2MAN} -DGZIP=${KELDRAVOST_GZIP}
                -DINCLUDES=${man_include_list} -DREADME=${KELDRAVOST_README_PATH}
                "-DSOURCE=KELDRAVOST ${PROJECT_VERSION}" -DOUTPUT_DIR=${KELDRAVOST_MAN_DIR}
                -P ${CMAKE_SOURCE_DIR}/cmake/ManPages.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${man_stamp}
        DEPENDS keldravost ${CMAKE_SOURCE_DIR}/cmake/ManPages.cmake ${man_includes}
        COMMENT "Manual pages from keldravost --help" VERBATIM)
    add_custom_target(keldravost_manpages ALL DEPENDS ${man_stamp})
    install(DIRECTORY ${KELDRAVOST_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            FILES_MATCHING PATTERN "*.1.gz")
else()
    message(STATUS "help2man not found: no manual pages; the Debian package needs them "
                   "(apt-get install help2man)")
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keldravost)
set(CPACK_PACKAGE_VENDOR "KELDRAVOST developers")
set(CPACK_PACKAGE_CONTACT "${KELDRAVOST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "coil winding machine controller and coil calculator")
# The extended description as Debian shows it: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "KELDRAVOST runs a small two-stepper coil winding machine (a winder motor
turns the coil form, a carriage motor moves the wire guide along it) and works
out beforehand what a coil will be like: turns per layer, layers, wire length,
resistance, a voltage limit, the finished diameter and an inductance estimate,
for inductors, pickups and transformer windings. It winds the coil layer after
layer with soft-start ramps, pause, continue and end.
.
It drives the machine from a PC's parallel port or from a USB step box, an
Arduino Uno or Nano with the program's own firmware (included), which times
the steps itself and switches the coils off if the computer falls silent.
Without either, the built-in simulated machine runs everything just the same.
.
Coil recipes (.kcoil) open from the file manager. The calc, wind and probe
commands work without a window, with JSON output for scripts.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELDRAVOST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://keldravost.org/)
# The libraries the program links, as dpkg-shlibdeps finds them, and what Qt loads at run time:
# a platform plugin to open the window on (X11, Wayland), and the fonts whose sizes the fixed
# layout of the windows is drawn for (Liberation Sans stands in for Arial).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "avrdude, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack refuses to make a package without its manual pages.
configure_file(${CMAKE_SOURCE_DIR}/cmake/PackageChecks.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/PackageChecks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/PackageChecks.cmake)
include(CPack)

# The package made and checked by ctest (once, in the plain build), and the bash completion
# against the built program's --help.
if(KELDRAVOST_TESTS AND NOT KELDRAVOST_SANITIZE AND NOT KELDRAVOST_THREAD_SANITIZER)
    add_test(NAME debian_package
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_CPACK_COMMAND}
                     ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${PROJECT_VERSION} ${KELDRAVOST_APP_ID}
                     ${KELDRAVOST_FIRMWARE_NAME})
    set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    add_test(NAME package_tools_named
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/tools_named_test.sh ${CMAKE_COMMAND}
                     ${CMAKE_BINARY_DIR}/packaging/PackageChecks.cmake)
    add_test(NAME bash_completion
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/completion_test.sh
                     $<TARGET_FILE:keldravost> ${resources}/keldravost.bash-completion)
endif()
