# What the platform back ends implement: the session's four interfaces and the types they pass
# (the picture, the input event, the error value). Header only: a back end links no module's code,
# and the Windows cross-build, which builds no module, uses the same target.
# tandolin_oberflaechen_ziel(WURZEL): defines tandolin::oberflaechen for the tree at WURZEL.
function(tandolin_oberflaechen_ziel wurzel)
  add_library(tandolin_oberflaechen INTERFACE)
  add_library(tandolin::oberflaechen ALIAS tandolin_oberflaechen)
  target_include_directories(tandolin_oberflaechen INTERFACE
    ${wurzel}/src/basis/include
    ${wurzel}/src/proto/include
    ${wurzel}/src/kacheln/include
    ${wurzel}/src/sitzung/include)
endfunction()
