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
# SOURCE_DATE_EPOCH, when set, fixes the date for a reproducible build.
string(TIMESTAMP SORV_RELEASE_DATE "%Y-%m-%d" UTC)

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
include(CPack)
