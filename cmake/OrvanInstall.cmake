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

# orvan-kernel.pc, for builds without CMake: `g++ main.cpp $(pkg-config
# --cflags --libs orvan-kernel)`. Both libraries are in it, the streams first.
# The registration of cl_MemStream, which compressed saves look up by name,
# sits in an object file that a host naming no stream class never refers to:
# the undefined anchor (what RegistrationAnchor.cpp does for CMake users) makes
# the linker keep it from a static archive; the shared library is kept needed
# under --as-needed by naming it with --no-as-needed. A static kernel brings its own dependencies, listed
# as public ones there, so that the plain command works without --static.
# The file finds the prefix from where it lies itself (pkg-config's
# pcfiledir), so that `cmake --install --prefix` and an unpacked package work.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVAN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORVAN_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH orvan_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" orvan_pc_up "${orvan_pc_up}")
  set(ORVAN_PC_PREFIX "\${pcfiledir}/${orvan_pc_up}")
  set(ORVAN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVAN_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ORVAN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(orvan_pc_modules zlib)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND orvan_pc_modules libdw)
endif()
if(ORVAN_KERNEL_LIBDEFLATE)
  list(APPEND orvan_pc_modules libdeflate)
endif()
list(JOIN orvan_pc_modules " " orvan_pc_modules)
set(orvan_pc_system_libs "-pthread")
if(ORVAN_KERNEL_HAVE_LIBRT)
  string(APPEND orvan_pc_system_libs " -lrt")
endif()
if(ORVAN_KERNEL_SHARED)
  # GNU ld does not count an --undefined symbol as a use of a shared library:
  # under --as-needed the streams library would still be dropped, so it is
  # linked as needed whatever mode the command line is in.
  set(ORVAN_PC_LIBS "-Wl,--undefined=orvan_keep_alive_orvan_streams -Wl,--push-state,--no-as-needed -lorvan_streams -Wl,--pop-state -lorvan_kernel")
  set(ORVAN_PC_CFLAGS "")
  set(ORVAN_PC_REQUIRES "Requires.private: ${orvan_pc_modules}")
  set(ORVAN_PC_LIBS_PRIVATE "Libs.private: ${orvan_pc_system_libs}")
else()
  set(ORVAN_PC_LIBS "-Wl,--undefined=orvan_keep_alive_orvan_streams -lorvan_streams -lorvan_kernel")
  set(ORVAN_PC_CFLAGS " -DORVAN_KERNEL_STATIC_DEFINE -DORVAN_STREAMS_STATIC_DEFINE")
  set(ORVAN_PC_REQUIRES "Requires: ${orvan_pc_modules}")
  string(APPEND ORVAN_PC_LIBS " ${orvan_pc_system_libs}")
  set(ORVAN_PC_LIBS_PRIVATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvan-kernel.pc.in
  ${PROJECT_BINARY_DIR}/orvan-kernel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvan-kernel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr: one
# package with the libraries, headers, CMake package, pkg-config file and the
# orvan-save tool. The run-time dependencies come from dpkg-shlibdeps; the
# development ones are those that the pkg-config file and a static kernel
# name (pkg-config resolves Requires.private even for a shared link).
set(CPACK_PACKAGE_NAME orvan-kernel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Orvan Kernel developers <orvan-kernel@invalid>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(orvan_deb_depends zlib1g-dev pkg-config)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND orvan_deb_depends libdw-dev)
endif()
if(ORVAN_KERNEL_LIBDEFLATE)
  list(APPEND orvan_deb_depends libdeflate-dev)
endif()
list(JOIN orvan_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
