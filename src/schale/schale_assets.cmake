# schale_assets_einbetten(ZIEL target FUNKTION name DATEIEN "KEY=PATH"...)
# Compresses every file with Brotli at build time and adds a generated source to the target that
# defines `std::span<const tandolin::schale::Asset> name()` (global namespace).
function(schale_assets_einbetten)
  cmake_parse_arguments(E "" "ZIEL;FUNKTION" "DATEIEN" ${ARGN})
  set(pfade)
  foreach(eintrag IN LISTS E_DATEIEN)
    string(FIND "${eintrag}" "=" gleich)
    math(EXPR start "${gleich} + 1")
    string(SUBSTRING "${eintrag}" ${start} -1 pfad)
    list(APPEND pfade "${pfad}")
  endforeach()
  set(aus ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNKTION}.cpp)
  add_custom_command(OUTPUT ${aus}
    COMMAND schale_einbetten ${aus} ${E_FUNKTION} ${E_DATEIEN}
    DEPENDS schale_einbetten ${pfade}
    COMMENT "Embedding ${E_FUNKTION}"
    VERBATIM)
  target_sources(${E_ZIEL} PRIVATE ${aus})
endfunction()
