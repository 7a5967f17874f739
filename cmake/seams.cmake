# The seams hold in the build: no target has the repository's root on its include path, so the
# host reaches the shell and os/ only through their interface folders and nothing can include
# a file of another floor by its path from the root.
function(quillory_check_include_seams directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(folders ${target} ${property})
      foreach(folder IN LISTS folders)
        cmake_path(NORMAL_PATH folder OUTPUT_VARIABLE normal)
        cmake_path(NORMAL_PATH PROJECT_SOURCE_DIR OUTPUT_VARIABLE root)
        string(REGEX REPLACE "/$" "" normal "${normal}")
        string(REGEX REPLACE "/$" "" root "${root}")
        if(normal STREQUAL root)
          message(FATAL_ERROR "${target} has the repository's root on its include path")
        endif()
      endforeach()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    quillory_check_include_seams(${subdirectory})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quillory_check_include_seams
               ${PROJECT_SOURCE_DIR})
