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

# alleg42.dll: Allegro 4.4.3.1 from the upstream tarball of Debian's source
# package allegro4.4 (scripts/setup fetches it), with the fixes of
# allegro/*.patch (DirectInput's devices under wine; two ways its window
# thread could hang: in GetMessage, and in a paint while a mode ends; a
# quick click that its mouse took in one batch and so lost),
# cross-built with the same toolchain: the core library only. A changed
# patch extracts the tarball afresh. Allegro names its DLL alleg44.dll; the
# system loads it as alleg42.dll.
include(ExternalProject)
set(ALLEGRO_PATCHES ${CMAKE_SOURCE_DIR}/cmake/allegro)
set(ALLEGRO_TARBALL ${CMAKE_BINARY_DIR}/allegro/allegro4.4_4.4.3.1.orig.tar.gz CACHE FILEPATH
  "Allegro 4.4.3.1's upstream tarball")
ExternalProject_Add(allegro
  URL ${ALLEGRO_TARBALL}
  URL_HASH SHA256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
  DOWNLOAD_EXTRACT_TIMESTAMP OFF
  PREFIX ${CMAKE_BINARY_DIR}/allegro
  PATCH_COMMAND patch -p1 -i ${ALLEGRO_PATCHES}/directinput.patch
        COMMAND patch -p1 -i ${ALLEGRO_PATCHES}/window-thread.patch
        COMMAND patch -p1 -i ${ALLEGRO_PATCHES}/mode-change.patch
        COMMAND patch -p1 -i ${ALLEGRO_PATCHES}/mouse-buttons.patch
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc
    -DSHARED=ON -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF
    -DWANT_JPGALLEG=OFF -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF
    -DWANT_DOCS=OFF
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
    <BINARY_DIR>/lib/alleg44.dll ${RUN_DIR}/alleg42.dll
  BUILD_BYPRODUCTS ${RUN_DIR}/alleg42.dll)
ExternalProject_Add_StepDependencies(allegro download ${ALLEGRO_PATCHES}/directinput.patch
  ${ALLEGRO_PATCHES}/window-thread.patch ${ALLEGRO_PATCHES}/mode-change.patch
  ${ALLEGRO_PATCHES}/mouse-buttons.patch)
add_dependencies(quorvadine allegro)

# libcapstone.dll, which tools.fth's see disassembles with: Capstone 4.0.2
# from the upstream tarball of Debian's source package capstone (scripts/setup
# fetches it), cross-built with the same toolchain for x86 alone.
set(CAPSTONE_TARBALL ${CMAKE_BINARY_DIR}/capstone/capstone_4.0.2.orig.tar.gz CACHE FILEPATH
  "Capstone 4.0.2's upstream tarball")
ExternalProject_Add(capstone
  URL ${CAPSTONE_TARBALL}
  URL_HASH SHA256=7c81d798022f81e7507f1a60d6817f63aa76e489aa4e7055255f21a22f5e526a
  DOWNLOAD_EXTRACT_TIMESTAMP OFF
  PREFIX ${CMAKE_BINARY_DIR}/capstone
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc
    -DCAPSTONE_ARCHITECTURE_DEFAULT=OFF -DCAPSTONE_X86_SUPPORT=ON
    -DCAPSTONE_BUILD_TESTS=OFF -DCAPSTONE_BUILD_STATIC=OFF
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different
    <BINARY_DIR>/libcapstone.dll ${RUN_DIR}/libcapstone.dll
  BUILD_BYPRODUCTS ${RUN_DIR}/libcapstone.dll)
add_dependencies(quorvadine capstone)

# build-win/quorvadine-windows.zip: the run folder for people on Windows, as
# one folder, quorvadine, so that unpacking it spills nothing beside it. The
# folder is put together afresh in build-win/package/ and zipped from there.
set(RUN_FILES quorvadine.exe varistep.dll zlib1.dll alleg42.dll libcapstone.dll tessmir_03.otl
  ascii.gly template tools.fth)
list(TRANSFORM RUN_FILES PREPEND ${RUN_DIR}/ OUTPUT_VARIABLE RUN_PATHS)
set(RUN_ZIP ${CMAKE_BINARY_DIR}/quorvadine-windows.zip)
set(PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${PACKAGE_DIR})
add_custom_target(run_zip ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PACKAGE_DIR}/quorvadine
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_DIR}/quorvadine
  COMMAND ${CMAKE_COMMAND} -E copy ${RUN_PATHS} ${PACKAGE_DIR}/quorvadine
  COMMAND ${CMAKE_COMMAND} -E tar cf ${RUN_ZIP} --format=zip quorvadine
  WORKING_DIRECTORY ${PACKAGE_DIR}
  BYPRODUCTS ${RUN_ZIP}
  COMMENT "Packing build-win/run into quorvadine-windows.zip, as the folder quorvadine")
add_dependencies(run_zip quorvadine varistep zlib_dll allegro capstone glyphs template tools)
