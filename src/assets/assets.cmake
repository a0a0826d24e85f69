# The files embedded in the executable: every file of ui/dist (once the UI has been built) or
# else of the placeholder folder, and the icons under /icons/, gzip-compressed into a
# generated C++ source by a small host program. The generated source is rebuilt whenever one
# of those files changes. This is the one way files are embedded.

add_executable(ovelo_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(ovelo_embed_assets PRIVATE ZLIB::ZLIB)

# Both globs are re-checked at every build, so a UI built after configuring is picked up.
file(GLOB_RECURSE OVELO_UI_DIST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/dist/*)
file(GLOB_RECURSE OVELO_PLACEHOLDER_FILES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/placeholder/*)
file(GLOB OVELO_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  set(OVELO_ASSETS_ROOT ${CMAKE_SOURCE_DIR}/ui/dist)
  set(OVELO_ASSET_FILES ${OVELO_UI_DIST_FILES})
else()
  set(OVELO_ASSETS_ROOT ${CMAKE_CURRENT_LIST_DIR}/placeholder)
  set(OVELO_ASSET_FILES ${OVELO_PLACEHOLDER_FILES})
  message(STATUS "ui/dist/index.html not found: embedding the placeholder page")
endif()

set(OVELO_ASSETS_GENERATED ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${OVELO_ASSETS_GENERATED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ovelo_embed_assets ${OVELO_ASSETS_GENERATED} ${OVELO_ASSETS_ROOT}
          /icons/ ${CMAKE_SOURCE_DIR}/icons
  DEPENDS ovelo_embed_assets ${OVELO_ASSET_FILES} ${OVELO_ICON_FILES}
  COMMENT "Embedding the user interface from ${OVELO_ASSETS_ROOT}"
  VERBATIM)

add_library(ovelo_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/assets.cpp ${OVELO_ASSETS_GENERATED})
target_include_directories(ovelo_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ovelo_assets PUBLIC ZLIB::ZLIB)
