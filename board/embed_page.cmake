# Builds the board's page header: board/page/index.html with board.css and
# the page's script put in place of its two markers, as bytes, together with
# the Content-Security-Policy hashes of the inline style and script.
# The script is the page's ES modules (main.mjs and what it imports, any form
# of import and export) bundled by esbuild into one function called at once.
# Usage: cmake -DESBUILD=<esbuild> -DPAGE_DIR=<dir> -DOUTPUT=<header>
#              -DDEPFILE=<depfile> [-DENTRY=<module>] -P embed_page.cmake
# ENTRY is PAGE_DIR/main.mjs unless given; the modules lie in its folder.
cmake_minimum_required(VERSION 3.20)

# Browsers of spring 2022 on: syntax they lack is rewritten, or refused.
set(browsers "chrome100,edge100,firefox100,safari15.4")
if(NOT DEFINED ENTRY)
  set(ENTRY "${PAGE_DIR}/main.mjs")
endif()

# The RFC 4648 Base64 text of the bytes written as hexadecimal digits in hex.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  set(text "")
  set(at 0)
  while(at LESS digits)
    math(EXPR left "${digits} - ${at}")
    if(left GREATER_EQUAL 6)
      set(bytes 3)
    else()
      math(EXPR bytes "${left} / 2")
    endif()
    math(EXPR width "${bytes} * 2")
    string(SUBSTRING "${hex}" ${at} ${width} group)
    # Pad the group to three bytes with zero bits; "=" replaces what padding made.
    math(EXPR missing "3 - ${bytes}")
    string(REPEAT "00" ${missing} padding)
    string(APPEND group "${padding}")
    math(EXPR value "0x${group}")
    math(EXPR chars "${bytes} + 1")
    foreach(shift 18 12 6 0)
      if(chars GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 char)
        string(APPEND text "${char}")
        math(EXPR chars "${chars} - 1")
      else()
        string(APPEND text "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The CSP source expression that allows exactly this inline text.
function(csp_hash text out)
  string(SHA256 digest "${text}")
  hex_to_base64("${digest}" encoded)
  set(${out} "'sha256-${encoded}'" PARENT_SCOPE)
endfunction()

# Bundles the module ENTRY and every module it imports with esbuild into one
# script (a function called at once, in strict mode, for the browsers named
# above) and sets OUT to its text; writes DEPFILE, which names every
# module read. Stops with esbuild's messages on any error or warning, and when
# a module lies outside ENTRY's folder.
function(bundle_script entry out)
  get_filename_component(entry "${entry}" ABSOLUTE)
  get_filename_component(module_dir "${entry}" DIRECTORY)
  set(bundled "${OUTPUT}.js")
  set(metafile "${OUTPUT}.meta.json")
  # An import of a namespace's missing member is only a debug note by default.
  execute_process(
    COMMAND "${ESBUILD}" "${entry}" --bundle --format=iife "--target=${browsers}" "--banner:js=\"use strict\";"
            --log-level=warning --log-override:import-is-undefined=error --color=false
            "--outfile=${bundled}" "--metafile=${metafile}"
    WORKING_DIRECTORY "${module_dir}"
    RESULT_VARIABLE status
    ERROR_VARIABLE messages)
  if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
    message(NOTICE "${messages}")
    message(FATAL_ERROR "esbuild could not bundle ${entry} (a warning counts as an error)")
  endif()
  file(READ "${bundled}" script)
  file(READ "${metafile}" meta)
  file(REMOVE "${bundled}" "${metafile}")
  # The metafile names each module read relative to esbuild's working directory.
  string(JSON count LENGTH "${meta}" inputs)
  math(EXPR last "${count} - 1")
  depfile_path("${OUTPUT}" rule)
  string(APPEND rule ":")
  foreach(index RANGE ${last})
    string(JSON module MEMBER "${meta}" inputs ${index})
    if(IS_ABSOLUTE "${module}" OR module MATCHES "^\\.\\./")
      message(FATAL_ERROR "the page's script imports ${module}, which lies outside ${module_dir}")
    endif()
    depfile_path("${module_dir}/${module}" module)
    string(APPEND rule " ${module}")
  endforeach()
  file(WRITE "${DEPFILE}" "${rule}\n")
  set(${out} "${script}" PARENT_SCOPE)
endfunction()

# PATH as a depfile writes it: a space within a name is escaped.
function(depfile_path path out)
  string(REPLACE " " "\\ " path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(READ "${PAGE_DIR}/index.html" page)
file(READ "${PAGE_DIR}/board.css" style)
bundle_script("${ENTRY}" script)
# The script's text ends at the first "</script" the HTML parser meets.
string(TOLOWER "${script}" lowered)
string(FIND "${lowered}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "the page's script holds \"</script\", which would end it early")
endif()
foreach(marker "/*@BOARD_CSS@*/" "/*@BOARD_JS@*/")
  string(FIND "${page}" "${marker}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "index.html lacks the marker ${marker}")
  endif()
endforeach()
string(REPLACE "/*@BOARD_CSS@*/" "${style}" page "${page}")
string(REPLACE "/*@BOARD_JS@*/" "${script}" page "${page}")
csp_hash("${style}" style_hash)
csp_hash("${script}" script_hash)

string(HEX "${page}" page_hex)
string(LENGTH "${page}" page_size)
# One line of source per 16 bytes keeps the header readable by tools.
string(REGEX REPLACE "(................................)" "\\1\n" page_hex "${page_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," page_bytes "${page_hex}")

file(WRITE "${OUTPUT}.new"
"// The board's page, made at build time from board/page/ by board/embed_page.cmake.
#pragma once

#include <cstddef>

namespace corvane::board {

inline constexpr char kPageBytes[] = {
${page_bytes}};
inline constexpr std::size_t kPageSize = ${page_size};
inline constexpr char kPageStyleSource[] = \"${style_hash}\";
inline constexpr char kPageScriptSource[] = \"${script_hash}\";

}  // namespace corvane::board
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
