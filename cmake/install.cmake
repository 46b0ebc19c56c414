# What `cmake --install` puts in the prefix, each file once, and the per-platform archives of
# the `package` target:
#   include/scenejobs/            the public headers
#   lib/                          x86_64 Linux: libscenejobs.so.<version>, its two links, its .debug file
#   lib/aarch64-linux-gnu/        the same for aarch64 Linux
#   bin/                          scenejobs.dll and scenejobs.pdb (Windows ARM64)
#   share/doc/scenejobs/          README, integration guide, changelog, licence, and examples/: the
#                                 example hosts with their CMake project
#   lib/cmake/scenejobs/          the package configuration for find_package(scenejobs)
# The headers, documents and package configuration are the component `common`; each platform's
# files are a component of their own. An archive holds `common` and one platform, so each
# stands on its own.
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
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scenejobs DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT common)
# The guide links the header and the examples as they lie in the source tree; its installed
# copy links them where they are installed (the examples beside the documents).
file(READ ${PROJECT_SOURCE_DIR}/docs/integration.md SJ_GUIDE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/integration.md)
file(RELATIVE_PATH SJ_DOC_TO_INCLUDE ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR})
string(REPLACE "](../include/" "](${SJ_DOC_TO_INCLUDE}/" SJ_GUIDE "${SJ_GUIDE}")
string(REPLACE "](../examples/" "](examples/" SJ_GUIDE "${SJ_GUIDE}")
file(WRITE ${PROJECT_BINARY_DIR}/package/integration.md "${SJ_GUIDE}")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_BINARY_DIR}/package/integration.md ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT common)
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/minimal_host.c
              ${PROJECT_SOURCE_DIR}/examples/tbb_host.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT common)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/performance DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT common)
install(FILES ${PROJECT_BINARY_DIR}/package/scenejobsConfig.cmake ${PROJECT_BINARY_DIR}/package/scenejobsConfigVersion.cmake
        DESTINATION ${SJ_CONFIG_DIR} COMPONENT common)

# `package`: one archive per platform, and SHA256SUMS over them, in packages/ of the build.
# CMake reserves the name `package` where a CPack configuration lies in the build folder, as
# one configured by an older version of this project does.
file(REMOVE ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
string(REPLACE ";" "," SJ_PLATFORM_LIST "${SJ_PLATFORMS}")
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DOUT_DIR=${PROJECT_BINARY_DIR}/packages
          -DPLATFORMS=${SJ_PLATFORM_LIST} -DNAME=scenejobs-${PROJECT_VERSION}
          -P ${PROJECT_SOURCE_DIR}/cmake/package/archives.cmake
  VERBATIM)
add_dependencies(package scenejobs)
if(SJ_INSTALL_CROSS)
  add_dependencies(package scenejobs_arm)
endif()
