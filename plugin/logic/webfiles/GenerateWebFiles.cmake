# Generates the embedded web file list of the meter plug-in from the page's source folder, with the
# install rule's exclusions (tests, bench, CMakeLists.txt): an assembler file that includes each
# file's bytes and a C++ table of names and bounds. Two files of one name fail the configuration:
# the provider finds files by name alone, so "first name wins" would hide one of them.
#   kirvo_generate_web_files(<web dir> <output dir> <out var: generated sources> <out var: inputs>)
function(kirvo_generate_web_files web_dir out_dir sources_var inputs_var)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${web_dir} ${web_dir}/*)
  list(FILTER _files EXCLUDE REGEX "(^|/)(tests|bench)/|(^|/)CMakeLists\\.txt$")
  list(SORT _files)
  set(_asm "/* Generated from ${web_dir}: do not edit. */\n\t.section .rodata.kirvo_web,\"a\"\n")
  set(_decl "")
  set(_rows "")
  set(_seen "")
  set(_inputs "")
  set(_i 0)
  foreach(_f ${_files})
    get_filename_component(_name ${_f} NAME)
    list(FIND _seen "${_name}" _dup)
    if(NOT _dup EQUAL -1)
      message(FATAL_ERROR "Two web files are named ${_name}; the meter plug-in finds its files by name alone.")
    endif()
    list(APPEND _seen "${_name}")
    list(APPEND _inputs ${web_dir}/${_f})
    string(APPEND _asm "\t.globl kirvo_web_${_i}_begin\n\t.hidden kirvo_web_${_i}_begin\n"
      "\t.globl kirvo_web_${_i}_end\n\t.hidden kirvo_web_${_i}_end\n"
      "kirvo_web_${_i}_begin:\n\t.incbin \"${web_dir}/${_f}\"\nkirvo_web_${_i}_end:\n")
    string(APPEND _decl "extern const std::uint8_t kirvo_web_${_i}_begin[], kirvo_web_${_i}_end[];\n")
    string(APPEND _rows "    {\"${_name}\", kirvo_web_${_i}_begin, kirvo_web_${_i}_end},\n")
    math(EXPR _i "${_i} + 1")
  endforeach()
  string(APPEND _asm "\t.section .note.GNU-stack,\"\",@progbits\n")
  set(_table "// Generated from ${web_dir}: do not edit.\n#pragma once\n\n#include <cstdint>\n\n"
    "extern \"C\" {\n${_decl}}\n\nnamespace kirvo::editor {\n\nstruct FileEntry {\n"
    "    const char* name;\n    const std::uint8_t* begin;\n    const std::uint8_t* end;\n};\n\n"
    "inline constexpr FileEntry kFileTable[] = {\n${_rows}};\n\n} // namespace kirvo::editor\n")
  # Written through a copy so that an unchanged list rebuilds nothing.
  file(WRITE ${out_dir}/EmbeddedWebFiles.S.new "${_asm}")
  file(WRITE ${out_dir}/EmbeddedWebFilesTable.h.new "${_table}")
  configure_file(${out_dir}/EmbeddedWebFiles.S.new ${out_dir}/EmbeddedWebFiles.S COPYONLY)
  configure_file(${out_dir}/EmbeddedWebFilesTable.h.new ${out_dir}/EmbeddedWebFilesTable.h COPYONLY)
  set(${sources_var} ${out_dir}/EmbeddedWebFiles.S PARENT_SCOPE)
  set(${inputs_var} ${_inputs} PARENT_SCOPE)
endfunction()
