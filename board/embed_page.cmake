# Builds the board's page header: board/page/index.html with board.css and
# the page's script put in place of its two markers, as bytes, together with
# the Content-Security-Policy hashes of the inline style and script.
# The script is made of the JavaScript modules of board/page/ (main.mjs and
# what it imports), each wrapped in a function of its own, in an order where
# every module comes after those it imports. A module may use only the forms
# of import and export that this file knows:
#   import { a, b } from "./name.mjs";          (at the start of a line)
#   export function a / export async function a / export const a / export class a
# Usage: cmake -DPAGE_DIR=<dir> -DOUTPUT=<header> -P embed_page.cmake
cmake_minimum_required(VERSION 3.20)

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

# Appends module NAME (a file name without .mjs) to the global property
# board_script after every module it imports, once.
function(bundle_module name)
  get_property(done GLOBAL PROPERTY board_modules)
  if("${name}" IN_LIST done)
    return()
  endif()
  get_property(visiting GLOBAL PROPERTY board_visiting)
  if("${name}" IN_LIST visiting)
    message(FATAL_ERROR "${name}.mjs imports itself through: ${visiting}")
  endif()
  set_property(GLOBAL APPEND PROPERTY board_visiting "${name}")
  file(READ "${PAGE_DIR}/${name}.mjs" text)
  set(text "\n${text}")
  string(REGEX MATCHALL "\nimport {[^}\n]*} from \"\\./[a-z_]+\\.mjs\"" imports "${text}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE ".*\\./([a-z_]+)\\.mjs.*" "\\1" dependency "${line}")
    bundle_module("${dependency}")
  endforeach()
  string(REGEX REPLACE "\nimport ({[^}\n]*}) from \"\\./([a-z_]+)\\.mjs\";" "\nconst \\1 = boardModule_\\2;" text "${text}")
  string(REGEX MATCHALL "\nexport (async function|function|const|class) [A-Za-z_$][A-Za-z0-9_$]*" exports "${text}")
  set(names "")
  foreach(line IN LISTS exports)
    string(REGEX REPLACE ".* " "" exported "${line}")
    list(APPEND names "${exported}")
  endforeach()
  string(REGEX REPLACE "\nexport (async function|function|const|class) " "\n\\1 " text "${text}")
  if(text MATCHES "\n(import|export)[ {]")
    message(FATAL_ERROR "${name}.mjs has an import or export this build cannot bundle: ${CMAKE_MATCH_0}")
  endif()
  list(JOIN names ", " names)
  if(names)
    set(names " ${names} ")
  endif()
  get_property(script GLOBAL PROPERTY board_script)
  string(APPEND script "const boardModule_${name} = (() => {${text}return {${names}};\n})();\n")
  set_property(GLOBAL PROPERTY board_script "${script}")
  set_property(GLOBAL APPEND PROPERTY board_modules "${name}")
endfunction()

file(READ "${PAGE_DIR}/index.html" page)
file(READ "${PAGE_DIR}/board.css" style)
set_property(GLOBAL PROPERTY board_script "\n\"use strict\";\n{\n")
bundle_module(main)
get_property(script GLOBAL PROPERTY board_script)
string(APPEND script "}\n")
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
