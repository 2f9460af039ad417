# The program's version, read from where the program takes it
# (src/base/version.cpp), and the Debian package `cpack -G DEB` makes from
# what `cmake --install` puts (src/install): the package the self-update's
# package route installs, which must carry the version the program reports.
set(version_source ${PROJECT_SOURCE_DIR}/src/base/version.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_source})
file(STRINGS ${version_source} version_line REGEX "^#define SORV_VERSION \"[0-9][0-9.]*\"$")
string(REGEX MATCH "[0-9][0-9.]*" SORV_VERSION "${version_line}")
if(NOT SORV_VERSION)
  message(FATAL_ERROR "no '#define SORV_VERSION \"<version>\"' in ${version_source}")
endif()
file(STRINGS ${version_source} date_line REGEX "^#define SORV_RELEASE_DATE \"[0-9-]+\"$")
string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" SORV_RELEASE_DATE "${date_line}")
if(NOT SORV_RELEASE_DATE)
  message(FATAL_ERROR "no '#define SORV_RELEASE_DATE \"YYYY-MM-DD\"' in ${version_source}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvanex)
set(CPACK_PACKAGE_VERSION ${SORV_VERSION})
set(CPACK_PACKAGE_VENDOR Quorin)
set(CPACK_PACKAGE_CONTACT "Quorin <support@sorvanex.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "software audio mixer with channel strips, buses and network audio")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries the program links, as the system's packages name them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Browser listening opens the system's Opus and LAME libraries at run time,
# where dpkg-shlibdeps cannot see them; the mixer runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libopus0, libmp3lame0")
include(CPack)
