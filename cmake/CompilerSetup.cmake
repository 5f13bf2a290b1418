# Compiler flags, sanitizers and ccache.

if(MORVEX_USE_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()

# Qt's "emit" macro clashes with the TBB headers that VTK pulls in.
add_compile_definitions(QT_NO_KEYWORDS)

# Warnings apply to our own targets only (third-party headers are system includes).
function(morvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(MORVEX_ASAN AND MORVEX_TSAN)
  message(FATAL_ERROR "MORVEX_ASAN and MORVEX_TSAN cannot be combined")
endif()
if(MORVEX_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MORVEX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(MORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MORVEX_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every library exposes the root of its tree (lib/, platform/ or tests/), never
# its own folder, so that includes across libraries name their path:
# "hvcamera/calibrationinfo.h", "common_libs/SharedData/projectdata.h".
function(morvex_library_root target root)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/${root}>)
endfunction()
