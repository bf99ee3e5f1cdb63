# Compile options shared by every target of the project.
#
# Floating-point contraction stays off everywhere: sampling positions are
# separate float multiplies and adds; a fused multiply-add would round once
# instead of twice and pick other pixels.
add_library(hubvalve_options INTERFACE)
if(MSVC)
  # /fp:precise without /fp:contract keeps contraction off from MSVC 19.30
  # (Visual Studio 2022) on; older compilers contract under /fp:precise, so each
  # source there starts with #pragma fp_contract(off) by a forced include.
  # /utf-8: sources and their string literals (the input descriptions) are UTF-8.
  target_compile_options(hubvalve_options INTERFACE /W4 /fp:precise /utf-8)
  if(MSVC_VERSION LESS 1930)
    target_compile_options(hubvalve_options INTERFACE
      "/FI${CMAKE_CURRENT_LIST_DIR}/fp_contract_off.h")
  endif()
  if(HUBVALVE_WERROR)
    target_compile_options(hubvalve_options INTERFACE /WX)
  endif()
else()
  target_compile_options(hubvalve_options INTERFACE -Wall -Wextra -Wshadow -ffp-contract=off)
  if(HUBVALVE_WERROR)
    target_compile_options(hubvalve_options INTERFACE -Werror)
  endif()
endif()

# Sanitizers are GCC and Clang options; the Windows build runs without them.
if(HUBVALVE_SANITIZE AND MSVC)
  message(WARNING "HUBVALVE_SANITIZE is for GCC and Clang builds; ignored under MSVC")
elseif(HUBVALVE_SANITIZE)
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
