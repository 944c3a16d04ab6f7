# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh) writes
# brackenfold_<version>_<arch>.deb there. Its Depends come from the shared libraries the program
# really links (dpkg-shlibdeps), plus what it needs at run time but does not link: Japanese
# glyphs, Qt's translations, and the icon theme in which the window's icon is found.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brackenfold)
set(CPACK_PACKAGE_VERSION ${BRACKENFOLD_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Brackenfold developers")
set(CPACK_PACKAGE_CONTACT "Brackenfold developers <brackenfold@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "parts tree viewer for a parts database")
set(CPACK_PACKAGE_DESCRIPTION "Brackenfold reads the parts database partslistdb.sqlite3 of the folder it\n\
is started in and shows, for the product picked, every part down to the\n\
fifth level as indented text. It also transcribes MP3 recordings and answers\n\
questions about one PDF or text document through Google's Gemini API.\n\
The interface is in Japanese.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${BRACKENFOLD_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/brackenfold/brackenfold")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
