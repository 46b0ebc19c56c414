# What `cmake --install` puts in the prefix, and the per-platform archives of `package`:
#   include/scenejobs/            the public headers
#   lib/                          x86_64 Linux: libscenejobs.so.<version>, its two links, its .debug file
#   lib/aarch64-linux-gnu/        the same for aarch64 Linux
#   bin/                          scenejobs.dll and scenejobs.pdb (Windows ARM64)
#   share/doc/scenejobs/          README, integration guide, changelog, licence
#   lib/cmake/scenejobs/          the package configuration for find_package(scenejobs)
# Each platform is an install component, and each component also carries the headers, the
# documents and the package configuration, so every archive stands on its own.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SJ_PLATFORMS linux-x86_64)
set(SJ_INSTALL_CROSS OFF)
if(SCENEJOBS_CROSS AND NOT SCENEJOBS_SANITIZE)  # where the cross builds are made
  set(SJ_INSTALL_CROSS ON)
  list(APPEND SJ_PLATFORMS linux-aarch64 windows-arm64)
endif()

# A Linux build as installed: the file under its full version, the SONAME and the plain name as
# links to it, and its debug file, which the library names by the built file's name.
set(SJ_SO_FILE libscenejobs.so.${PROJECT_VERSION})
set(SJ_SONAME libscenejobs.so.${PROJECT_VERSION_MAJOR})
function(scenejobs_install_so built destination component)
  install(FILES ${built} DESTINATION ${destination} RENAME ${SJ_SO_FILE} COMPONENT ${component})
  if(NOT SCENEJOBS_SANITIZE)  # sanitizer builds keep their debug information inside
    install(FILES ${built}.debug DESTINATION ${destination} COMPONENT ${component})
  endif()
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    file(CREATE_LINK ${SJ_SO_FILE} \"\${dir}/${SJ_SONAME}\" SYMBOLIC)
    file(CREATE_LINK ${SJ_SONAME} \"\${dir}/libscenejobs.so\" SYMBOLIC)" COMPONENT ${component})
endfunction()

scenejobs_install_so($<TARGET_FILE:scenejobs> ${CMAKE_INSTALL_LIBDIR} linux-x86_64)
if(SJ_INSTALL_CROSS)
  scenejobs_install_so(${SJ_AARCH64_SO} ${CMAKE_INSTALL_LIBDIR}/aarch64-linux-gnu linux-aarch64)
  install(FILES ${SJ_DLL} ${PROJECT_BINARY_DIR}/arm64-windows/scenejobs.pdb DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT windows-arm64)
endif()

set(SJ_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/scenejobs)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/scenejobsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/scenejobsConfig.cmake INSTALL_DESTINATION ${SJ_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/scenejobsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
foreach(platform IN LISTS SJ_PLATFORMS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scenejobs DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${platform})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/docs/integration.md ${PROJECT_SOURCE_DIR}/docs/performance.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${platform})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/performance DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${platform})
  install(FILES ${PROJECT_BINARY_DIR}/package/scenejobsConfig.cmake ${PROJECT_BINARY_DIR}/package/scenejobsConfigVersion.cmake
          DESTINATION ${SJ_CONFIG_DIR} COMPONENT ${platform})
endforeach()

# `package`: one archive per platform, and SHA256SUMS over them.
set(CPACK_PACKAGE_NAME scenejobs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The scenejobs authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL ${SJ_PLATFORMS})
set(CPACK_COMPONENTS_GROUPING IGNORE)
foreach(platform IN LISTS SJ_PLATFORMS)
  string(TOUPPER ${platform} upper)
  set(CPACK_ARCHIVE_${upper}_FILE_NAME scenejobs-${PROJECT_VERSION}-${platform})
endforeach()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/checksums.cmake)
include(CPack)
