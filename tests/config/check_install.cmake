# cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DPREFIX=<empty folder> -DPROGRAM=<0|1>
#       -P check_install.cmake
# Installs the build into PREFIX and checks what the package would hold.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  "icons/32x32.png=share/icons/hicolor/32x32/apps/quillory.png"
  "icons/128x128.png=share/icons/hicolor/128x128/apps/quillory.png"
  "icons/128x128@2x.png=share/icons/hicolor/128x128@2/apps/quillory.png"
  "config/quillory.desktop=share/applications/quillory.desktop")
foreach(pair IN LISTS expected)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 installed)
  if(NOT EXISTS ${PREFIX}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
  file(SHA256 ${SOURCE_DIR}/${source} want)
  file(SHA256 ${PREFIX}/${installed} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "${installed} differs from ${source}")
  endif()
endforeach()

if(PROGRAM AND NOT EXISTS ${PREFIX}/bin/quillory)
  message(FATAL_ERROR "the program is not installed in bin/")
endif()
file(STRINGS ${PREFIX}/share/applications/quillory.desktop exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=quillory")
  message(FATAL_ERROR "the desktop entry starts \"${exec}\", not the program")
endif()
