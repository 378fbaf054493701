# `cpack -G DEB` in the build folder: a Debian package of the installed program (/usr/bin/ferrilo,
# its help pages, menu entry and icon). Libraries it links are found by dpkg-shlibdeps; the two it
# only loads at run time are named here.
set(CPACK_PACKAGE_NAME ferrilo)
set(CPACK_PACKAGE_VENDOR "The Ferrilo developers")
set(CPACK_PACKAGE_CONTACT "The Ferrilo developers <ferrilo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop backup tool: copies, zip archives and FTP uploads of backup sets")
set(CPACK_PACKAGE_DESCRIPTION "Ferrilo backs up sets of files and folders, picked by masks, into copies, zip archives or an FTP server (plain or over TLS), from its window or unattended, and verifies and restores them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SVG icons are drawn by Qt's SVG plug-in; FTP over TLS loads OpenSSL through Qt Network; S3
# loads libcurl and the keyring libsecret when first used.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, libssl3, libcurl4, libsecret-1-0")
include(CPack)
