# Install rules of the stream reader: its shared library with the soname
# links, the static library, its header, its targets in the mpaframe CMake
# package (find_package(mpaframe) -> mpaframe::mpaframe_stream,
# mpaframe::mpaframe_stream_static) and mpaframe-stream.pc. Included after
# cmake/install.cmake, whose pkg-config directories it reuses.
set_target_properties(mpaframe_stream_static PROPERTIES EXPORT_NAME mpaframe_stream_static)
install(TARGETS mpaframe_stream mpaframe_stream_static EXPORT mpaframe-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/reader/include/mpaframe_stream.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
configure_file(${PROJECT_SOURCE_DIR}/reader/mpaframe-stream.pc.in
  ${PROJECT_BINARY_DIR}/mpaframe-stream.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mpaframe-stream.pc
  DESTINATION ${MPAFRAME_PKGCONFIG_DIR} COMPONENT development)
