# Install rules: the shared library with its soname links, the static library,
# the public header, a CMake package (find_package(mpaframe) ->
# mpaframe::mpaframe, mpaframe::mpaframe_static) with a version file, the
# pkg-config file mpaframe.pc, and the command-line tool with its man page when
# it is built.
# Included at the end of the top CMakeLists.txt, after every target exists.
include(CMakePackageConfigHelpers)

set(MPAFRAME_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mpaframe)
set(MPAFRAME_TOOL_TARGET mpaframe_tool CACHE STRING "Target of the command-line tool, installed if it exists")

set_target_properties(mpaframe_static PROPERTIES EXPORT_NAME mpaframe_static)

install(TARGETS mpaframe mpaframe_static EXPORT mpaframe-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/mpaframe.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET ${MPAFRAME_TOOL_TARGET})
  install(TARGETS ${MPAFRAME_TOOL_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/mpaframe.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()

# CMake package. SameMajorVersion: a 1.x request is met by any 1.y, y >= x.
install(EXPORT mpaframe-targets NAMESPACE mpaframe:: FILE mpaframeTargets.cmake
  DESTINATION ${MPAFRAME_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mpaframeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mpaframeConfig.cmake
  INSTALL_DESTINATION ${MPAFRAME_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mpaframeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mpaframeConfig.cmake
              ${PROJECT_BINARY_DIR}/mpaframeConfigVersion.cmake
  DESTINATION ${MPAFRAME_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config. With relative install directories the file finds its prefix from
# its own place (${pcfiledir}), so the tree can be installed with --prefix or
# moved; absolute directories are written as they are.
set(MPAFRAME_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(MPAFRAME_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(MPAFRAME_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(MPAFRAME_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH mpaframe_pc_up /${MPAFRAME_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" mpaframe_pc_up "${mpaframe_pc_up}")
  set(MPAFRAME_PC_PREFIX "\${pcfiledir}/${mpaframe_pc_up}")
  set(MPAFRAME_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(MPAFRAME_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/mpaframe.pc.in ${PROJECT_BINARY_DIR}/mpaframe.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mpaframe.pc
  DESTINATION ${MPAFRAME_PKGCONFIG_DIR} COMPONENT development)
