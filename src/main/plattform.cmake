# Screen capture and input injection: one implementation file per platform behind the headers in
# include/tandolin/main/, and the platform-neutral mapping shared by all of them.
pkg_check_modules(TANDOLIN_X11 REQUIRED IMPORTED_TARGET x11 xrandr xext xtst xkbcommon xdamage
  xfixes)

add_library(tandolin_plattform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/eingabe_abbildung.cpp
  ${CMAKE_CURRENT_LIST_DIR}/anzeige_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bildschirm_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eingabe_x11.cpp)
target_include_directories(tandolin_plattform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include
  PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tandolin_plattform PUBLIC tandolin::oberflaechen
  PRIVATE PkgConfig::TANDOLIN_X11)
tandolin_warnungen(tandolin_plattform)
add_library(tandolin::plattform ALIAS tandolin_plattform)
