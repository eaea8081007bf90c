# The files the program embeds, as "KEY=ABSOLUTE_PATH": the key is the path the page requests.
# The fonts and their licence texts come from the npm packages (scripts/setup runs npm ci).
set(_tandolin_inter "${CMAKE_SOURCE_DIR}/node_modules/@fontsource-variable/inter")
set(_tandolin_jost "${CMAKE_SOURCE_DIR}/node_modules/@fontsource/jost")
set(TANDOLIN_UI_ASSETS
    "/index.html=${CMAKE_SOURCE_DIR}/ui/index.html"
    "/app.js=${CMAKE_SOURCE_DIR}/ui/app.js"
    "/app.css=${CMAKE_SOURCE_DIR}/ui/app.css"
    "/schrift/inter-latin-opsz-normal.woff2=${_tandolin_inter}/files/inter-latin-opsz-normal.woff2"
    "/schrift/inter-latin-ext-opsz-normal.woff2=${_tandolin_inter}/files/inter-latin-ext-opsz-normal.woff2"
    "/schrift/jost-latin-600-normal.woff2=${_tandolin_jost}/files/jost-latin-600-normal.woff2"
    "/schrift/OFL-inter.txt=${_tandolin_inter}/LICENSE"
    "/schrift/OFL-jost.txt=${_tandolin_jost}/LICENSE")
unset(_tandolin_inter)
unset(_tandolin_jost)
