# The DLL under Wine for arm64 (ctest -L wine): the Windows test host (testhost/windows) loads it
# with the system's loader and replays the determinism scenes, whose lines must equal the other
# targets'; then the loader's and the unwinder's side. Wine runs from the sysroot that
# scripts/install-deps.sh unpacks; the tests share one prefix and one server, which the last stops.
if(DEFINED ENV{XDG_CACHE_HOME})
  set(SJ_CACHE_HOME $ENV{XDG_CACHE_HOME})
else()
  set(SJ_CACHE_HOME $ENV{HOME}/.cache)
endif()
set(SCENEJOBS_WINE_SYSROOT ${SJ_CACHE_HOME}/scenejobs/wine-arm64 CACHE PATH "Wine for arm64, unpacked by scripts/install-deps.sh")
add_subdirectory(${PROJECT_SOURCE_DIR}/testhost/windows ${PROJECT_BINARY_DIR}/windows-host)

set(SJ_WINE sh ${PROJECT_SOURCE_DIR}/tools/wine/wine.sh ${SCENEJOBS_WINE_SYSROOT} ${PROJECT_BINARY_DIR}/wine-prefix)
set(SJ_WINE_FOLDER ${PROJECT_BINARY_DIR}/wine-prefix/drive_c/scenejobs)
add_test(NAME wine.setup COMMAND ${SJ_WINE} setup ${SJ_WINDOWS_HOST} ${SJ_DLL} ${SJ_DLL_CFG})
add_test(NAME wine.scenes COMMAND scenejobs_determinism export ${SJ_WINE_FOLDER}/scenes.bin)
set_tests_properties(wine.scenes PROPERTIES ENVIRONMENT "SCENEJOBS_LIBRARY=$<TARGET_FILE:scenejobs>"
  FIXTURES_REQUIRED wine-prefix)
set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine-prefix)
set_tests_properties(wine.scenes PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine.stop COMMAND ${SJ_WINE} stop)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP "wine-prefix;wine")

# Each replay's file is compared with the x86_64 and aarch64 libraries' and the DLL's under the
# substitute host's loader: abort by exception and by longjmp, the DLL relocated, the CFG DLL relocated.
set(SJ_COMPARE $<TARGET_FILE:scenejobs_determinism> compare ${SJ_DETERMINISM_DIR}/native.txt
  ${SJ_DETERMINISM_DIR}/aarch64.txt ${SJ_DETERMINISM_DIR}/arm64-dll.txt)
add_test(NAME wine.exception COMMAND ${SJ_WINE} run exception seh scenejobs.dll -- ${SJ_COMPARE})
add_test(NAME wine.longjmp-relocated COMMAND ${SJ_WINE} run longjmp-relocated jump scenejobs.dll relocated -- ${SJ_COMPARE})
add_test(NAME wine.cfg-relocated COMMAND ${SJ_WINE} run cfg-relocated seh scenejobs_cfg.dll relocated -- ${SJ_COMPARE})
# A burst_abort that returns: the library's fail-fast ends the process with 0xC0000409.
add_test(NAME wine.fail-fast COMMAND ${SJ_WINE} host expect c0000409 run return C:\\scenejobs\\scenejobs.dll
  C:\\scenejobs\\scenes.bin -)
# The negative control: without the DLL's unwind data the exception does not arrive.
add_test(NAME wine.unwind-data COMMAND ${SJ_WINE} unwind-data scenejobs.dll -- ${SJ_COMPARE})
set(SJ_WINE_TESTS wine.setup wine.scenes wine.stop wine.exception wine.longjmp-relocated wine.cfg-relocated wine.fail-fast wine.unwind-data)
set_tests_properties(${SJ_WINE_TESTS} PROPERTIES LABELS wine RESOURCE_LOCK wine)
set_tests_properties(wine.exception wine.longjmp-relocated wine.cfg-relocated wine.unwind-data PROPERTIES
  FIXTURES_REQUIRED "wine-prefix;wine;determinism")
set_tests_properties(wine.fail-fast PROPERTIES FIXTURES_REQUIRED "wine-prefix;wine")
