# SPDX-License-Identifier: MIT
# Install rules: the public headers, libvelkmsg and (unless the host brings its
# own) libvelksupport with their SONAME links, a relocatable CMake package
# (find_package(velkmsg) -> velkmsg::velkmsg, which links velkmsg::velksupport)
# and pkg-config files.
include(CMakePackageConfigHelpers)

set(VELKMSG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velkmsg)
set(VELKMSG_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET ${VELKMSG_SUPPORT_LIBRARY})
  get_target_property(velk_host_imported ${VELKMSG_SUPPORT_LIBRARY} IMPORTED)
  if(NOT velk_host_imported)
    message(FATAL_ERROR "VELKMSG_SUPPORT_LIBRARY=${VELKMSG_SUPPORT_LIBRARY} is a target built in this "
      "project; the installed package can only refer to a file or an imported target. "
      "Configure with -DVELKMSG_INSTALL=OFF to build without install rules.")
  endif()
endif()

# libvelkmsg finds a libvelksupport installed beside it.
set_target_properties(velkmsg PROPERTIES INSTALL_RPATH "$ORIGIN")

# Components, one per Debian package (cmake/package.cmake): runtime (the
# libraries by SONAME), dev (headers, the .so links, CMake package, .pc files)
# and tool (tools/CMakeLists.txt).
install(TARGETS velkmsg velksupport EXPORT velkmsgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A test build's libraries call the fault injector, so it goes beside them
# (the packages come from a build without it).
if(VELKMSG_FAULT_INJECTION)
  install(TARGETS velkmsg_fault EXPORT velkmsgTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/velkmsg.h ${PROJECT_SOURCE_DIR}/include/velksupport.h
  ${PROJECT_SOURCE_DIR}/include/velkmsg.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The licence beside the CMake package of a plain install; the Debian packages
# carry it in their copyright files instead.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VELKMSG_CMAKE_DIR} COMPONENT license)
install(EXPORT velkmsgTargets NAMESPACE velkmsg:: DESTINATION ${VELKMSG_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velkmsgConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkmsgConfig.cmake INSTALL_DESTINATION ${VELKMSG_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velkmsgConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkmsgConfig.cmake ${PROJECT_BINARY_DIR}/velkmsgConfigVersion.cmake
  DESTINATION ${VELKMSG_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix is found from the .pc file's own place, so the files
# stay right under any --prefix given at install time.
file(RELATIVE_PATH VELKMSG_PC_UP "/root/${VELKMSG_PKGCONFIG_DIR}" "/root")
string(REGEX REPLACE "/$" "" VELKMSG_PC_UP "${VELKMSG_PC_UP}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(VELKMSG_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(VELKMSG_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()

if(VELKMSG_SUPPORT_LIBRARY)
  # The host's library, by the file it links.
  set(VELKMSG_PC_REQUIRES "")
  if(TARGET ${VELKMSG_SUPPORT_LIBRARY})
    set(VELKMSG_PC_SUPPORT_LIBS " $<TARGET_LINKER_FILE:${VELKMSG_SUPPORT_LIBRARY}>")
  else()
    set(VELKMSG_PC_SUPPORT_LIBS " ${VELKMSG_SUPPORT_LIBRARY}")
  endif()
else()
  set(VELKMSG_PC_REQUIRES "velksupport = ${PROJECT_VERSION}")
  set(VELKMSG_PC_SUPPORT_LIBS "")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velksupport.pc.in ${PROJECT_BINARY_DIR}/velksupport.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/velksupport.pc DESTINATION ${VELKMSG_PKGCONFIG_DIR} COMPONENT dev)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/velkmsg.pc.in ${PROJECT_BINARY_DIR}/velkmsg.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/velkmsg.pc INPUT ${PROJECT_BINARY_DIR}/velkmsg.pc.in)
install(FILES ${PROJECT_BINARY_DIR}/velkmsg.pc DESTINATION ${VELKMSG_PKGCONFIG_DIR} COMPONENT dev)
