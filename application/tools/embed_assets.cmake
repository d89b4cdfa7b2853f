# The page files, the first icon image and the shell's scripts become one
# generated source of the core, made by our own tool at build time.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
find_package(OpenSSL REQUIRED)

add_executable(embed_assets ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${LUMIDROP_WARNINGS})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::GDK_PIXBUF OpenSSL::Crypto)

# Table order.
set(LUMIDROP_PAGE_FILES pdf_icon.svg index.html styles.css main.js logo_marrowick.svg)
set(page_paths)
foreach(name ${LUMIDROP_PAGE_FILES})
  set(path ${PROJECT_SOURCE_DIR}/src/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "page file src/${name} is missing")
  endif()
  list(APPEND page_paths ${path})
endforeach()

set(icon_file ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)

set(shell_scripts
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/global_script.js
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/relay.js)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${generated}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND embed_assets ${generated} --icon ${icon_file}
          --global-script ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/global_script.js
          --relay-script ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/relay.js
          ${page_paths}
  DEPENDS embed_assets ${page_paths} ${shell_scripts} ${icon_file}
  COMMENT "Embedding the page files"
  VERBATIM)
target_sources(lumidrop_core PRIVATE ${generated})
target_link_libraries(lumidrop_core PRIVATE PkgConfig::BROTLIDEC)
