# SPDX-License-Identifier: MIT
# Debian packages through CPack, one per install component:
#   libvelkmsg1     runtime: libvelkmsg.so.1 and the stand-in libvelksupport.so.1
#   libvelkmsg-dev  dev: headers, the .so links, the CMake package, the .pc files
#   velkmsg         tool: the command-line tool
# Configure with the prefix /usr (preset deb), then `cpack --preset deb`.
# The version is the project's, like the SONAME, the .pc files and the tool's.
set(VELKMSG_DEB_RUNTIME libvelkmsg${PROJECT_VERSION_MAJOR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkmsg)
set(CPACK_PACKAGE_VENDOR "the velkmsg authors")
# The Maintainer field. The default is a placeholder: a packager who publishes
# the packages sets their own name and address here.
set(VELKMSG_DEB_MAINTAINER "velkmsg authors <velkmsg@example.org>" CACHE STRING
  "Maintainer field of the Debian packages (the default is a placeholder)")
set(CPACK_PACKAGE_CONTACT "${VELKMSG_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(VELKMSG_BUILD_TOOL)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE velkmsg)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on the system's libraries come from dpkg-shlibdeps; our own two
# libraries are found in the build tree and named by hand below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VELKMSG_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so packages built against libvelkmsg1 depend on it; the
# loader's cache is refreshed through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "messages of named text fields and a raw body - runtime
velkmsg builds, encodes and decodes messages: an ordered set of uniquely
named text fields plus an optional body of raw bytes, written as one block
of percent-escaped name=value pairs, CR LF and the body.
.
This package holds the shared library libvelkmsg and libvelksupport, the
stand-in for the host's common support library that it links.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelkmsg-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VELKMSG_DEB_RUNTIME} ${exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "messages of named text fields and a raw body - development files
velkmsg builds, encodes and decodes messages: an ordered set of uniquely
named text fields plus an optional body of raw bytes.
.
This package holds the C header, the C++ header-only layer, the CMake
package (find_package(velkmsg)) and the pkg-config files.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME velkmsg)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VELKMSG_DEB_RUNTIME} ${exact}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "make, show and check velkmsg messages from the shell
velkmsg builds, encodes and decodes messages: an ordered set of uniquely
named text fields plus an optional body of raw bytes.
.
The velkmsg tool encodes fields and a body into a block, decodes a block
into readable text or JSON, and checks a block, exiting with the
decoder's failure code.")

# Each package carries the copyright file and the changelog Debian asks for;
# only the packages install them (EXCLUDE_FROM_ALL keeps them out of a plain
# `cmake --install`).
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog)
foreach(component runtime dev tool)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
