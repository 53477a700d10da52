# The pages: build ui/ with Vite, then fold its output into the program as the
# embedded set (morvantix_assets). Pointing MORVANTIX_UI_DIST at a finished
# output folder skips the npm step, for machines and tests without the pages' build.

set(MORVANTIX_UI_DIST "" CACHE PATH "An existing front-end output folder to embed instead of building ui/")

set(MORVANTIX_EMBEDDED_SOURCE ${MORVANTIX_GENERATED_DIR}/embedded_set.cpp)
set(MORVANTIX_EMBEDDED_BLOB ${MORVANTIX_GENERATED_DIR}/embedded_set.bin)
set(MORVANTIX_EMBEDDED_MANIFEST ${MORVANTIX_GENERATED_DIR}/embedded_set.txt)
set(MORVANTIX_WINDOW_ICON ${CMAKE_SOURCE_DIR}/icons/32x32.png)

if(MORVANTIX_UI_DIST)
  set(MORVANTIX_UI_OUTPUT ${MORVANTIX_UI_DIST})
  # Files added to or removed from the folder re-run CMake, so the set follows them.
  file(GLOB_RECURSE MORVANTIX_UI_INPUTS CONFIGURE_DEPENDS ${MORVANTIX_UI_DIST}/*)
else()
  set(MORVANTIX_UI_OUTPUT ${CMAKE_BINARY_DIR}/ui-dist)
  set(MORVANTIX_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  file(GLOB MORVANTIX_UI_TOP CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/ui/*.json ${CMAKE_SOURCE_DIR}/ui/*.ts
    ${CMAKE_SOURCE_DIR}/sounds/* ${CMAKE_SOURCE_DIR}/locales/*.json)
  file(GLOB_RECURSE MORVANTIX_UI_TREES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/main/* ${CMAKE_SOURCE_DIR}/ui/prompt/* ${CMAKE_SOURCE_DIR}/ui/minimal-indicator/*
    ${CMAKE_SOURCE_DIR}/ui/shared/* ${CMAKE_SOURCE_DIR}/ui/public/*)
  # The stamp stands for the whole output folder, whose hashed names change per build.
  add_custom_command(
    OUTPUT ${MORVANTIX_UI_STAMP}
    COMMAND ${MORVANTIX_NPM} run build -- --outDir ${MORVANTIX_UI_OUTPUT} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${MORVANTIX_UI_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${MORVANTIX_UI_TOP} ${MORVANTIX_UI_TREES}
    COMMENT "Building the pages (npm run build)"
    USES_TERMINAL
    VERBATIM)
  set(MORVANTIX_UI_INPUTS ${MORVANTIX_UI_STAMP})
endif()

add_custom_command(
  OUTPUT ${MORVANTIX_EMBEDDED_SOURCE} ${MORVANTIX_EMBEDDED_BLOB} ${MORVANTIX_EMBEDDED_MANIFEST}
  COMMAND morvantix_embedgen --dist ${MORVANTIX_UI_OUTPUT} --icon ${MORVANTIX_WINDOW_ICON}
    --out ${MORVANTIX_GENERATED_DIR}
  DEPENDS morvantix_embedgen ${MORVANTIX_UI_INPUTS} ${MORVANTIX_WINDOW_ICON}
  COMMENT "Embedding the pages (Brotli, digests, perfect hash)"
  VERBATIM)

add_library(morvantix_assets STATIC ${MORVANTIX_EMBEDDED_SOURCE})
target_include_directories(morvantix_assets PRIVATE ${CMAKE_SOURCE_DIR}/shell/tools)
target_link_libraries(morvantix_assets PUBLIC shell_core)
# The blob enters through .incbin, which the compiler's dependency scan cannot
# see, and neither can a compiler cache: this object is always compiled.
set_source_files_properties(${MORVANTIX_EMBEDDED_SOURCE} PROPERTIES OBJECT_DEPENDS ${MORVANTIX_EMBEDDED_BLOB})
set_target_properties(morvantix_assets PROPERTIES CXX_COMPILER_LAUNCHER "")
