# vor_embed_text(TARGET FILE FUNCTION)
# Compiles the text of FILE (a script the program hands to pages, say) into TARGET as
# `std::string_view FUNCTION()`, so the program carries it with nothing to find at run
# time, while the text stays a file of its own, read and edited as what it is. The
# file's last line break is not part of the text. Configuring again follows each change.
function(vor_embed_text target file function)
  get_filename_component(path ${file} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  # A raw string literal takes the text as it stands, unless the text holds its end.
  set(delimiter "VOR_TEXT")
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds \")${delimiter}\"\", which ends the literal it is compiled into")
  endif()
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${path})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp)
  # Written only when it changed, so that configuring again rebuilds nothing else.
  file(WRITE ${out}.new "// Made from ${shown} when configuring (vor_embed_text); edit that file.\n"
                        "#include <string_view>\n\n"
                        "std::string_view ${function}() {\n"
                        "  static constexpr std::string_view text = R\"${delimiter}(${text})${delimiter}\";\n"
                        "  return text;\n}\n")
  configure_file(${out}.new ${out} COPYONLY)
  file(REMOVE ${out}.new)
  target_sources(${target} PRIVATE ${out})
endfunction()
