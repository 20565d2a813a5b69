# What build-win/run/ holds besides the executable and varistep.dll, and the
# zip of it for people on Windows.

# zlib1.dll: Debian's own Windows build (libz-mingw-w64).
set(ZLIB_DLL /usr/${TOOLCHAIN_PREFIX}/lib/zlib1.dll)
add_custom_command(OUTPUT ${RUN_DIR}/zlib1.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZLIB_DLL} ${RUN_DIR}/zlib1.dll
  DEPENDS ${ZLIB_DLL}
  COMMENT "Copying zlib1.dll into build-win/run")
add_custom_target(zlib_dll ALL DEPENDS ${RUN_DIR}/zlib1.dll)
add_dependencies(quorvadine zlib_dll varistep tools)
