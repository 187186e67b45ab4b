# Shows that a layer cannot include a header of a layer above it: with the
# include directories the build gives a layer's target, a header of every
# higher layer is out of reach, while its own layer's target reaches it.
#   cmake -DCOMPILER=... -DWORK=... -DLAYERS=name=dir1|dir2;... -DHEADERS=name=header;...
#         -P check_layers.cmake
# LAYERS and HEADERS list the layers from the bottom up.
set(names "")
foreach(entry IN LISTS LAYERS)
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${entry}")
  list(APPEND names "${CMAKE_MATCH_1}")
  string(REPLACE "|" ";" dirs_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(entry IN LISTS HEADERS)
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${entry}")
  set(header_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

function(reaches layer header out)
  set(flags "")
  foreach(dir IN LISTS dirs_${layer})
    list(APPEND flags "-I${dir}")
  endforeach()
  file(WRITE "${WORK}/probe.cpp"
       "#if !__has_include(\"${header}\")\n#error unreachable\n#endif\n")
  execute_process(COMMAND "${COMPILER}" -std=c++23 -fsyntax-only ${flags} "${WORK}/probe.cpp"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK}")
list(LENGTH names count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET names ${i} low)
  reaches(${low} "${header_${low}}" own)
  if(NOT own)
    message(FATAL_ERROR "${low} does not reach its own header ${header_${low}}")
  endif()
  math(EXPR next "${i} + 1")
  if(next LESS count)
    foreach(j RANGE ${next} ${last})
      list(GET names ${j} high)
      reaches(${low} "${header_${high}}" up)
      if(up)
        message(FATAL_ERROR "${low} reaches ${high}'s header ${header_${high}}")
      endif()
    endforeach()
  endif()
endforeach()
