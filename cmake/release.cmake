# What turns a Windows build into something a user installs: version resources
# for the shipped binaries, the files that travel with them, and (with
# FOLVANE_RELEASE) stripped binaries with separate debug files, install rules
# and the ZIP packages of both architectures.
if(NOT WIN32)
  return()
endif()

set(FOLVANE_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)

# The name of the file a shipped target is built as (known at configure time,
# unlike $<TARGET_FILE_NAME>).
function(folvane_shipped_file_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(${out} ${name}${CMAKE_EXECUTABLE_SUFFIX} PARENT_SCOPE)
  else()
    get_target_property(suffix ${target} SUFFIX)
    set(${out} ${name}${suffix} PARENT_SCOPE)
  endif()
endfunction()

# A VERSIONINFO resource generated from project(... VERSION ...), naming the
# file the target is built as.
function(folvane_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(FOLVANE_VI_FILETYPE VFT_APP)
  else()
    set(FOLVANE_VI_FILETYPE VFT_DLL)
  endif()
  folvane_shipped_file_name(${target} FOLVANE_VI_ORIGINAL)
  get_target_property(FOLVANE_VI_INTERNAL ${target} OUTPUT_NAME)
  set(FOLVANE_VI_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${FOLVANE_RELEASE_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${FOLVANE_RELEASE_DIR}/${target}_version.rc)
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(FOLVANE_ARCH_NAME x86)
else()
  set(FOLVANE_ARCH_NAME x64)
endif()
folvane_version_resource(folvane_host "Folvane preview host (${FOLVANE_ARCH_NAME})")
folvane_version_resource(folvane_plugin "Folvane lister plug-in (${FOLVANE_ARCH_NAME})")
# The plug-in runs inside a windowed program; say so in its header as well.
if(MINGW)
  target_link_options(folvane_plugin PRIVATE -Wl,--subsystem,windows)
endif()

# The text files shipped beside the binaries, with Windows line ends. Every
# Windows build has them, so the tests read the very file users get.
foreach(file Folvane.ini README.txt pluginst.inf)
  configure_file(${PROJECT_SOURCE_DIR}/release/${file} ${FOLVANE_RELEASE_DIR}/${file} @ONLY NEWLINE_STYLE WIN32)
endforeach()

option(FOLVANE_RELEASE "Stage stripped binaries and debug files, install rules and ZIP packages" OFF)
set(FOLVANE_RELEASE_PEER "" CACHE PATH "Release build tree of the other architecture, packaged with this one")
if(NOT FOLVANE_RELEASE)
  return()
endif()

# Each shipped binary is stripped; its debug information goes into
# <file>.debug, which the stripped file names in its .gnu_debuglink.
set(stage ${FOLVANE_RELEASE_DIR}/stage)
set(staged_binaries)
set(staged_debug_files)
foreach(target folvane_plugin folvane_host)
  folvane_shipped_file_name(${target} file)
  add_custom_command(OUTPUT ${stage}/${file} ${stage}/${file}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${stage}/${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${file}.debug $<TARGET_FILE:${target}> ${stage}/${file}
    DEPENDS ${target}
    WORKING_DIRECTORY ${stage}
    COMMENT "Splitting ${file} into a stripped binary and ${file}.debug"
    VERBATIM)
  list(APPEND staged_binaries ${stage}/${file})
  list(APPEND staged_debug_files ${stage}/${file}.debug)
endforeach()
add_custom_target(folvane_release_files ALL DEPENDS ${staged_binaries} ${staged_debug_files})

install(FILES ${staged_binaries} DESTINATION . COMPONENT runtime)
install(FILES ${staged_debug_files} DESTINATION . COMPONENT debug)

# The tree that knows its peer packages both: the text files once, the
# binaries of both trees, into dist/Folvane-<version>.zip and
# dist/Folvane-<version>-debug.zip.
if(NOT FOLVANE_RELEASE_PEER)
  return()
endif()
install(FILES ${FOLVANE_RELEASE_DIR}/Folvane.ini ${FOLVANE_RELEASE_DIR}/README.txt ${FOLVANE_RELEASE_DIR}/pluginst.inf
  DESTINATION . COMPONENT runtime)

set(FOLVANE_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_PACKAGE_NAME Folvane)
set(CPACK_PACKAGE_VENDOR Folvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DIRECTORY ${FOLVANE_RELEASE_DIR}/packages)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debug)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME Folvane-${PROJECT_VERSION})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME Folvane-${PROJECT_VERSION}-debug)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};Folvane;ALL;/"
  "${FOLVANE_RELEASE_PEER};Folvane;ALL;/")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/copy-to-dist.cmake)
# CPack hands every CPACK_ variable to its scripts.
set(CPACK_FOLVANE_DIST_DIR ${FOLVANE_DIST_DIR})
include(CPack)

# The archive test: what a user unpacks, checked file by file.
enable_testing()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME release_archive
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/inspect/check_archive.py
    --objdump ${FOLVANE_OBJDUMP} --version ${PROJECT_VERSION}
    --archive ${FOLVANE_DIST_DIR}/Folvane-${PROJECT_VERSION}.zip
    --debug-archive ${FOLVANE_DIST_DIR}/Folvane-${PROJECT_VERSION}-debug.zip)
# It checks what packaging left in dist/, so a tree that also holds the
# program tests runs it apart, after packaging (the label keeps it out of
# those runs).
set_tests_properties(release_archive PROPERTIES LABELS release)
