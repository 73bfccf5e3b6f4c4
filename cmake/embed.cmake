# The one way the program carries bytes from files: tools/pack_assets writes NAME.bin (the
# bytes), NAME.S (which pulls them in with .incbin, so no giant array literal is compiled)
# and NAME.cpp (the functions that return them), built into the static library NAME.
#
#   vexaro_embedded_library(NAME MODE table|scripts|bytes ARGS ... DEPENDS file ... [COMMENT text])
#
# ARGS are the mode's arguments after the output base (see tools/pack_assets.cpp); DEPENDS
# are the files whose change repacks.

enable_language(ASM)

set(VEXARO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VEXARO_GENERATED_DIR})

add_executable(pack_assets tools/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)

function(vexaro_embedded_library name)
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "MODE;COMMENT" "ARGS;DEPENDS")
  set(base ${VEXARO_GENERATED_DIR}/${name})
  if(NOT EMBED_COMMENT)
    set(EMBED_COMMENT "Packing ${name}")
  endif()
  add_custom_command(
    OUTPUT ${base}.bin ${base}.S ${base}.cpp
    COMMAND pack_assets ${EMBED_MODE} ${base} ${EMBED_ARGS}
    DEPENDS pack_assets ${EMBED_DEPENDS}
    COMMENT "${EMBED_COMMENT}"
    VERBATIM)
  set_source_files_properties(${base}.S PROPERTIES OBJECT_DEPENDS ${base}.bin)
  add_library(${name} STATIC ${base}.S ${base}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
