# Desktop shell extras: the tray icon and the window icon, embedded at build time.
set(OVELO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(OVELO_EMBEDDED_HEADERS)
foreach(pair "tray-icon.png:tray_icon_data.h:kTrayIconPng" "128x128.png:app_icon_data.h:kAppIconPng")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 image)
  list(GET parts 1 header)
  list(GET parts 2 symbol)
  add_custom_command(
    OUTPUT ${OVELO_GENERATED_DIR}/desktop/${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/icons/${image}
            -DOUTPUT=${OVELO_GENERATED_DIR}/desktop/${header} -DNAME=${symbol}
            -P ${CMAKE_SOURCE_DIR}/src/desktop/embed_file.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/${image} ${CMAKE_SOURCE_DIR}/src/desktop/embed_file.cmake
    COMMENT "Embedding icons/${image}")
  list(APPEND OVELO_EMBEDDED_HEADERS ${OVELO_GENERATED_DIR}/desktop/${header})
endforeach()
add_custom_target(ovelo_desktop_icons DEPENDS ${OVELO_EMBEDDED_HEADERS})
add_dependencies(ovelo_desktop ovelo_desktop_icons)
target_include_directories(ovelo_desktop PRIVATE ${OVELO_GENERATED_DIR})
