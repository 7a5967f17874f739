# quillory_embed(<target> <name>
#                [BYTES <function>=<file>...]
#                [PAGE_TABLE <generator options>... DEPENDS <file>...])
# The build's one way to embed data: tools/embed_pages writes the source <name>.cpp in this
# folder's build folder, and <target> compiles it. BYTES gives a function
# `std::span<const std::uint8_t> <function>()` over each file's bytes; PAGE_TABLE passes the
# options of the embedded page table on, with the files they read as DEPENDS.
function(quillory_embed target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "BYTES;PAGE_TABLE;DEPENDS")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(options ${arg_PAGE_TABLE})
  set(inputs ${arg_DEPENDS})
  foreach(pair IN LISTS arg_BYTES)
    string(FIND "${pair}" "=" equals)
    math(EXPR path_start "${equals} + 1")
    string(SUBSTRING "${pair}" ${path_start} -1 path)
    list(APPEND options --bytes ${pair})
    list(APPEND inputs ${path})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_pages --output ${output} ${options}
    DEPENDS embed_pages ${inputs}
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
