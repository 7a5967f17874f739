# Instrumented builds of our own code. Included before the first target, so every target of the
# project gets the flags; the libraries from the system come prebuilt and stay as they are.
#
#   QUILLORY_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer; any report ends
#                              the process
#   QUILLORY_SANITIZE=thread   ThreadSanitizer
#   QUILLORY_FUZZ=ON           the libFuzzer targets of bench/fuzz (clang 16, ASan, UBSan)
#
# An instrumented build folder builds only what it runs (`--target`): the target
# `sanitized_tests` holds the host, shell and configuration test executables, and with
# QUILLORY_SANITIZE=address `sanitized_gtk_tests` the GTK backend's test, which runs in an X
# session of its own (tests/gtk).

set(QUILLORY_SANITIZE "" CACHE STRING "Instrument our own code: address (ASan + UBSan) or thread")
set_property(CACHE QUILLORY_SANITIZE PROPERTY STRINGS "" address thread)
option(QUILLORY_FUZZ "Build the libFuzzer targets (needs clang 16 or later)" OFF)

# Reports need line numbers, not full debug information (-g1). The optimisation level is the one
# at which the build is fastest for what it runs: optimising code instrumented for ASan and
# UBSan takes GCC two and a half times as long as not optimising it, and the tests run fast
# enough either way; TSan's checks make unoptimised code slow, and the fuzz targets want speed.
if(QUILLORY_SANITIZE STREQUAL "address")
  set(quillory_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                               -fno-omit-frame-pointer)
  set(quillory_sanitizer_optimisation -O0 -g1)
elseif(QUILLORY_SANITIZE STREQUAL "thread")
  set(quillory_sanitizer_flags -fsanitize=thread)
  set(quillory_sanitizer_optimisation -O1 -g1)
elseif(NOT QUILLORY_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLORY_SANITIZE is address, thread or empty, not '${QUILLORY_SANITIZE}'")
endif()

if(QUILLORY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "QUILLORY_FUZZ needs clang 16 or later (CXX=clang++-16)")
  endif()
  if(NOT QUILLORY_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUILLORY_FUZZ brings its own sanitizers; leave QUILLORY_SANITIZE empty")
  endif()
  # libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full,
  # which clang does from version 19 on; clang 16 implements what <expected> uses. libc++ is no
  # way out: Debian's libFuzzer runtime is built against libstdc++.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  set(quillory_sanitizer_flags -fsanitize=fuzzer-no-link,address,undefined
                               -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(quillory_sanitizer_optimisation -O1 -g1)
endif()

if(quillory_sanitizer_flags)
  # These come after the build type's flags and win.
  add_compile_options(${quillory_sanitizer_flags} ${quillory_sanitizer_optimisation})
  add_link_options(${quillory_sanitizer_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees through the instrumentation badly and warns of uninitialised
    # members inside libstdc++ (std::function in <regex>); the plain build keeps the warning.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# The GoogleTest executables of tests/host, tests/shell and tests/config, less those that need a
# display.
function(quillory_collect_sanitized_tests)
  set(tests)
  foreach(dir tests/host tests/shell tests/config)
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::"
         AND NOT libraries MATCHES "gtk")
        list(APPEND tests ${target})
      endif()
    endforeach()
  endforeach()
  add_custom_target(sanitized_tests)
  add_dependencies(sanitized_tests ${tests})
  if(QUILLORY_SANITIZE STREQUAL "address")
    add_custom_target(sanitized_gtk_tests)
    add_dependencies(sanitized_gtk_tests gtk_backend_test)
  endif()
endfunction()

if(NOT QUILLORY_SANITIZE STREQUAL "" AND QUILLORY_TESTS)
  # Runs once every folder has defined its targets.
  cmake_language(DEFER CALL quillory_collect_sanitized_tests)
endif()
