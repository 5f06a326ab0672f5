# Data that travels inside the daemon: tools/embed turns it into a generated
# C++ source at build time, which joins a target's sources.
#
#   wardlet_embed(<target> FILE <input> NAMESPACE <ns> SYMBOL <name> [GZIP])
#     defines const unsigned char <ns>::<name>[] and const std::size_t
#     <ns>::<name>Size, the file's bytes (gzip-compressed with GZIP); the code
#     that reads them declares the two.
#   wardlet_embed(<target> TREE <folder> NAMESPACE <ns> FUNCTION <name>)
#     defines const base::FileTree& <ns>::<name>() (base/file_tree.hpp): every
#     file below the folder with its content type, gzip form and entity tags;
#     the target must see base/ (link wardlet_base).
#   wardlet_embed(<target> TREE <folder> AFTER <file> NAMESPACE <ns> FUNCTION <name>)
#     the same for a folder written at build time by the custom command whose
#     output is <file>: the source is made again whenever that command runs.
#
# Relative inputs are taken from the current source folder. A folder's file
# list is globbed again at every build, so adding, removing or changing a file
# regenerates the source.
function(wardlet_embed target)
  cmake_parse_arguments(E "GZIP" "FILE;TREE;AFTER;NAMESPACE;SYMBOL;FUNCTION" "" ${ARGN})
  if(E_UNPARSED_ARGUMENTS OR NOT E_NAMESPACE)
    message(FATAL_ERROR "wardlet_embed(${target}): bad arguments ${ARGN}")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${dir})
  if(E_FILE AND E_SYMBOL AND NOT E_TREE AND NOT E_FUNCTION AND NOT E_AFTER)
    cmake_path(ABSOLUTE_PATH E_FILE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE input)
    set(out ${dir}/${target}_${E_SYMBOL}.cpp)
    set(args file ${input} ${out} ${E_NAMESPACE} ${E_SYMBOL})
    if(E_GZIP)
      list(APPEND args --gzip)
    endif()
    set(inputs ${input})
    set(what ${E_FILE})
  elseif(E_TREE AND E_FUNCTION AND NOT E_FILE AND NOT E_SYMBOL AND NOT E_GZIP)
    cmake_path(ABSOLUTE_PATH E_TREE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE input)
    set(out ${dir}/${target}_${E_FUNCTION}.cpp)
    set(args tree ${input} ${out} ${E_NAMESPACE} ${E_FUNCTION})
    set(what ${E_TREE})
    if(E_AFTER)
      # The folder is written at build time, all of it at once, by the
      # command whose output E_AFTER is: that file stands for every file.
      set(inputs ${E_AFTER})
    else()
      if(NOT IS_DIRECTORY ${input})
        message(FATAL_ERROR "wardlet_embed(${target}): no folder ${input}")
      endif()
      file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${input}/*)
      # A removed file leaves every remaining input older than the output; the
      # list of names, rewritten only when it changes, catches that too.
      set(names ${dir}/${target}_${E_FUNCTION}.files)
      string(JOIN "\n" listing ${inputs})
      set(previous "")
      if(EXISTS ${names})
        file(READ ${names} previous)
      endif()
      if(NOT previous STREQUAL listing)
        file(WRITE ${names} "${listing}")
      endif()
      list(APPEND inputs ${names})
    endif()
  else()
    message(FATAL_ERROR "wardlet_embed(${target}): give FILE and SYMBOL, or TREE and FUNCTION (and AFTER)")
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND wardlet_embed_tool ${args}
    DEPENDS wardlet_embed_tool ${inputs}
    COMMENT "Embedding ${what}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
