# Fails unless the module's defined dynamic symbols are exactly the plug-in's two entry points.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(functions "")
foreach(line IN LISTS lines)
  # Text-section symbols only: the linker also defines a few section markers.
  if(line MATCHES "^[0-9a-fA-F]+ [TtWw] (.+)$")
    list(APPEND functions "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT functions)
if(NOT functions STREQUAL "HvAlgoDeleteInstance;HvAlgoNewInstance")
  message(FATAL_ERROR "exported functions are [${functions}], expected exactly HvAlgoDeleteInstance;HvAlgoNewInstance")
endif()
message(STATUS "exports: ${functions}")
