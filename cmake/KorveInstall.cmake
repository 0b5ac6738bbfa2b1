# Installation and the Debian package.
#
# cmake --install puts, below the prefix:
#   bin/korvedb-server, bin/korvedb-cli
#   share/korvedb/web/        the browser console (the server finds it there)
#   share/korvedb/korve.conf  the commented settings, a copy to start from
#   lib/systemd/system/korvedb.service
# cpack -G DEB packs the same below /usr, with a postinst that creates the
# korvedb user, /var/lib/korvedb, /var/log/korvedb and /etc/korvedb/korve.conf.

include(GNUInstallDirs)

# The package's prefix, which the service unit names.
set(KORVE_PACKAGE_PREFIX /usr)

install(TARGETS korvedb-server korvedb-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Everything of web/ the page may load (vendored npm packages too), but not
# npm's own files.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvedb/web
        PATTERN "package.json" EXCLUDE
        PATTERN "package-lock.json" EXCLUDE
        PATTERN ".*" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korve.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/korvedb)
configure_file(${CMAKE_SOURCE_DIR}/packaging/korvedb.service.in ${CMAKE_BINARY_DIR}/korvedb.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/korvedb.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvedb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "In-memory graph database server with a Cypher-like query language")
set(CPACK_PACKAGE_CONTACT "KorveDB developers <korvedb@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${KORVE_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# The libraries the programs load (the console client's libedit with those
# it loads), named by hand (a test checks them against the programs):
# dpkg-shlibdeps would need dpkg-dev on every machine that packs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libssl3, zlib1g, libedit2, libtinfo6, libbsd0, libmd0, libpcre2-8-0, libdate-tz3, passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
