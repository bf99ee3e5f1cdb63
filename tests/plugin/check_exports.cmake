# Fails unless the module's exported functions are exactly the plug-in's two
# entry points. ELF modules are read with nm (defined dynamic text symbols),
# DLLs with dumpbin /exports (the export table's names).
#   cmake -DMODULE=<file> -DNM=<nm> -P check_exports.cmake
#   cmake -DMODULE=<file> -DDUMPBIN=<dumpbin> -P check_exports.cmake
if(DUMPBIN)
  execute_process(COMMAND ${DUMPBIN} /nologo /exports ${MODULE}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  # "    ordinal hint RVA      name": one row per export, undecorated for extern "C".
  set(row "^ +[0-9]+ +[0-9A-Fa-f]+ +[0-9A-Fa-f]+ +([^ ]+)")
else()
  execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  # Text-section symbols only: the linker also defines a few section markers.
  set(row "^[0-9a-fA-F]+ [TtWw] (.+)$")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list the exports of ${MODULE}")
endif()
string(REGEX MATCHALL "[^\r\n]+" lines "${out}")
set(functions "")
foreach(line IN LISTS lines)
  if(line MATCHES "${row}")
    list(APPEND functions "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT functions)
if(NOT functions STREQUAL "HvAlgoDeleteInstance;HvAlgoNewInstance")
  message(FATAL_ERROR "exported functions are [${functions}], expected exactly HvAlgoDeleteInstance;HvAlgoNewInstance")
endif()
message(STATUS "exports: ${functions}")
