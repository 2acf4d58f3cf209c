# CPack post-build step: the finished archives go to dist/ in the project root.
file(MAKE_DIRECTORY ${CPACK_FOLVANE_DIST_DIR})
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  file(COPY_FILE ${package} ${CPACK_FOLVANE_DIST_DIR}/${name})
  message(STATUS "Folvane release: ${CPACK_FOLVANE_DIST_DIR}/${name}")
endforeach()
