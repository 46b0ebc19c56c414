# Run by the `package` target: for each platform, installs the components `common` and the
# platform's into a folder named for the archive, packs it as NAME-<platform>.tar.gz, and
# writes SHA256SUMS over the archives, in the format sha256sum -c reads.
# Inputs: BUILD_DIR, OUT_DIR, PLATFORMS (separated by commas), NAME.
string(REPLACE "," ";" PLATFORMS "${PLATFORMS}")
set(stage ${OUT_DIR}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${OUT_DIR})
set(sums "")
foreach(platform IN LISTS PLATFORMS)
  set(folder ${NAME}-${platform})
  foreach(component IN ITEMS common ${platform})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component}
                            --prefix ${stage}/${folder}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(archive ${OUT_DIR}/${folder}.tar.gz)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${archive} ${folder}
                  WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${archive} hash)
  string(APPEND sums "${hash}  ${folder}.tar.gz\n")
  message(STATUS "${archive}")
endforeach()
file(WRITE ${OUT_DIR}/SHA256SUMS "${sums}")
file(REMOVE_RECURSE ${stage})
