# The program: commands, events, application state, window icon, configuration and main.
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(PROGRAMM_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(tandolin_programm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/befehle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hilfe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vorgaben.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oberflaeche.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fenster_symbol_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/konfiguration.cpp)
add_library(tandolin::programm ALIAS tandolin_programm)
target_include_directories(tandolin_programm PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(tandolin_programm
  PUBLIC tandolin::basis tandolin::schale tandolin::sitzung tandolin::proto
  PRIVATE tandolin::code nlohmann_json::nlohmann_json PkgConfig::PROGRAMM_SODIUM)
tandolin_warnungen(tandolin_programm)

# The page and the icon sizes, compressed into the program.
include(${CMAKE_SOURCE_DIR}/ui/assets.cmake)
schale_assets_einbetten(ZIEL tandolin_programm FUNKTION tandolin_ui_assets
  DATEIEN ${TANDOLIN_UI_ASSETS})
set(_symbole)
foreach(g 16 20 24 28 32 40 48 56 64 72 80 96 128 256)
  list(APPEND _symbole "/${g}.png=${CMAKE_SOURCE_DIR}/icons/tandolin-${g}.png")
endforeach()
schale_assets_einbetten(ZIEL tandolin_programm FUNKTION tandolin_symbole DATEIEN ${_symbole})

add_executable(tandolin ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tandolin PRIVATE tandolin::programm tandolin::plattform)
tandolin_warnungen(tandolin)

install(TARGETS tandolin RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/icons/tandolin.desktop DESTINATION share/applications
  RENAME de.sonnigerwiesenhang.Tandolin.desktop)
foreach(g 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/tandolin-${g}.png
    DESTINATION share/icons/hicolor/${g}x${g}/apps RENAME de.sonnigerwiesenhang.Tandolin.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/tandolin.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME de.sonnigerwiesenhang.Tandolin.svg)
