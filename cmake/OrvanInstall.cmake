include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS orvan_kernel EXPORT orvanKernelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvan)
# Private headers (*_p.h) are implementation detail and never installed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/SourceCode/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvan
  FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/SourceCode/orvan_kernel_export.h
  ${PROJECT_BINARY_DIR}/SourceCode/orvan_kernel_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvan)
# The host-side streams: library, public headers and export header under
# include/orvan/streams, so that #include "streams/MemStream.h" works as in the
# build tree.
install(TARGETS orvan_streams EXPORT orvanKernelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvan)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/streams/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvan/streams
  FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/streams/orvan_streams_export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvan/streams)
install(FILES ${PROJECT_SOURCE_DIR}/streams/RegistrationAnchor.cpp
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvanKernel)
install(EXPORT orvanKernelTargets
  NAMESPACE orvan::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvanKernel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvanKernelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvanKernelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvanKernel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvanKernelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
if(ORVAN_KERNEL_LIBDEFLATE)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/FindLibdeflate.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvanKernel)
endif()
install(FILES ${PROJECT_BINARY_DIR}/orvanKernelConfig.cmake
  ${PROJECT_BINARY_DIR}/orvanKernelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvanKernel)
