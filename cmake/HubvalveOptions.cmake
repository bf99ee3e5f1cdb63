# Compile options shared by every target of the project.
#
# -ffp-contract=off: sampling positions are separate float multiplies and adds;
# a fused multiply-add would round once instead of twice and pick other pixels.
add_library(hubvalve_options INTERFACE)
if(MSVC)
  target_compile_options(hubvalve_options INTERFACE /W4 /fp:precise)
  if(HUBVALVE_WERROR)
    target_compile_options(hubvalve_options INTERFACE /WX)
  endif()
else()
  target_compile_options(hubvalve_options INTERFACE -Wall -Wextra -Wshadow -ffp-contract=off)
  if(HUBVALVE_WERROR)
    target_compile_options(hubvalve_options INTERFACE -Werror)
  endif()
endif()

if(HUBVALVE_SANITIZE)
  string(REPLACE ";" "," _hv_san "${HUBVALVE_SANITIZE}")
  set(_hv_san_flags -fsanitize=${_hv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if("undefined" IN_LIST HUBVALVE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's -fsanitize=undefined leaves float-to-int overflow out.
    list(APPEND _hv_san_flags -fsanitize=float-cast-overflow)
  endif()
  target_compile_options(hubvalve_options INTERFACE ${_hv_san_flags})
  target_link_options(hubvalve_options INTERFACE ${_hv_san_flags})
endif()

# add_hubvalve_library(NAME SOURCES ... LIBS ...): one static library per folder.
function(add_hubvalve_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE hubvalve_options)
endfunction()
