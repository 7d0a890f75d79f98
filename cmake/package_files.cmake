# What an install and the Debian package carry beside the programs: the
# manual pages compressed, the licence as Debian's copyright file and
# CHANGELOG.md in Debian's changelog format, all made in build/doc.
# gzip -n leaves out the name and time, so two builds give the same files.
find_program(TARNWELD_GZIP gzip REQUIRED)
set(TARNWELD_MAINTAINER "tarnweld authors <tarnweld@users.noreply.github.com>"
    CACHE STRING "The package's maintainer and the changelog's signer, as Name <address>")

set(doc ${CMAKE_BINARY_DIR}/doc)
set(doc_files)
foreach(page tarnweld.1 tesslan.1)
  add_custom_command(OUTPUT ${doc}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${doc}/${page}
    COMMAND ${TARNWELD_GZIP} -9nf ${doc}/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND doc_files ${doc}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${doc}/changelog.gz
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.sh
          ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${TARNWELD_MAINTAINER} ${doc}/changelog
  COMMAND ${TARNWELD_GZIP} -9nf ${doc}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.sh
  VERBATIM)
add_custom_target(doc_files ALL DEPENDS ${doc_files} ${doc}/changelog.gz)

# Debian's machine-readable copyright file around LICENSE's own words.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" found "${licence}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(CONFIGURE OUTPUT ${doc}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarnweld

Files: *
Copyright: @copyright_holder@
License: Expat
 @terms@
")

install(FILES ${doc}/tarnweld.1.gz ${doc}/tesslan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB: a package holding what the install puts under the prefix.
set(CPACK_PACKAGE_VENDOR "Velmor")
set(CPACK_PACKAGE_CONTACT "${TARNWELD_MAINTAINER}")
# Under the synopsis (the project's description), the long description
# in lines that Debian's tools show as they stand.
set(CPACK_PACKAGE_DESCRIPTION "tarnweld backs up a user file and its .inf and .ibk companions each day,
copying or archiving them into a backup folder; tesslan is its copy tool,
safe on drives that other machines use at the same time.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The archiver stand-ins hand their work to the host's own archivers: a
# ZIP or ARJ backup without them would copy nothing and still end well.
# dpkg-shlibdeps adds the C library.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zip, arj")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Drives on an SMB server load Samba's client library when first used
# (dlopen), which dpkg-shlibdeps cannot see; without it such a drive gives
# error 53 and every other drive works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsmbclient")
include(CPack)
