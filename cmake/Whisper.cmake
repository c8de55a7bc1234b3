# whisper.cpp (with ggml), compiled from the sources that scripts/fetch-whisper brings, and the synthetic
# speech models that tests and benchmarks load.
#
#   tw::whisper          what our code links: whisper.h and the ggml headers (as system headers), the static
#                        libwhisper.a and ggml libraries, and threads. They are built for the CPU only, in
#                        Release, with neither our warning flags nor our sanitizers.
#   whisper_cli          target of whisper.cpp's own command-line program as its makers ship it (the fetched
#                        sources without our fixes), not built by default; the program lands at
#                        ${TW_WHISPER_CLI}. It is the reference of the dictation benchmark.
#   whisper_cli_ours     the same program on our build of the library (with our fixes), at ${TW_WHISPER_CLI_OURS}.
#   TW_TEST_MODEL_DIR    the folder of the generated models (<build>/test-models).
#   tw_synthetic_model(TARGET <target> OUTPUT <file name> [ARGS <generator options>...] [ALL])
#                        writes ${TW_TEST_MODEL_DIR}/<file name> with tw_synth_model (tools/synth_model).
#
# TW_WHISPER_PREBUILT names the whisper-build folder of another tree of this checkout (<tree>/_deps/whisper-build)
# whose library this tree links instead of building its own: the library is built without our flags in every
# tree, so the sanitizer tree can take the normal tree's (scripts/test does). That tree keeps it current; the
# command-line programs are not there.
#
# The library's configure step writes into its source folder, so the build compiles a copy of the fetched
# sources in <build>/_deps/whisper-src, with the fixes of third_party/whisper/*.patch applied; the copy is made
# again only when it is missing or the fetched version or a fix changes. After the first build nothing of the
# library's build runs again unless that copy changes.
include_guard(GLOBAL)
include(ExternalProject)
find_package(Threads REQUIRED)

set(TW_WHISPER_SOURCE_DIR "" CACHE PATH "whisper.cpp sources (empty: the ones scripts/fetch-whisper brings)")
if(TW_WHISPER_SOURCE_DIR)
  set(tw_whisper_fetched ${TW_WHISPER_SOURCE_DIR})
else()
  # Does nothing when the pinned version is already there.
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-whisper
    OUTPUT_VARIABLE tw_whisper_fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tw_fetch_status)
  if(NOT tw_fetch_status EQUAL 0)
    message(FATAL_ERROR "scripts/fetch-whisper failed; the build needs the whisper.cpp sources")
  endif()
endif()
if(NOT EXISTS ${tw_whisper_fetched}/include/whisper.h OR NOT EXISTS ${tw_whisper_fetched}/ggml/include/ggml.h)
  message(FATAL_ERROR "no whisper.cpp sources in ${tw_whisper_fetched}")
endif()
# What tells that the fetched sources changed: the fetch script's record of the package hash.
set(tw_whisper_version_file ${tw_whisper_fetched}/.integrity)
if(NOT EXISTS ${tw_whisper_version_file})
  set(tw_whisper_version_file ${tw_whisper_fetched}/CMakeLists.txt)
endif()

# Fixes applied to the copy (third_party/whisper/*.patch, each described at its top).
file(GLOB tw_whisper_patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../third_party/whisper/*.patch)
list(SORT tw_whisper_patches)
find_program(TW_PATCH patch REQUIRED)

set(TW_WHISPER_PREBUILT "" CACHE PATH "whisper-build folder of another tree whose library this one links (empty: built here)")
set(tw_whisper_deps ${CMAKE_BINARY_DIR}/_deps)
set(tw_whisper_src ${tw_whisper_deps}/whisper-src)
set(tw_whisper_bin ${tw_whisper_deps}/whisper-build)
set(tw_whisper_copied ${tw_whisper_src}/.copied)
set(tw_whisper_patch_commands "")
foreach(patch_file IN LISTS tw_whisper_patches)
  list(APPEND tw_whisper_patch_commands
    COMMAND ${TW_PATCH} --batch --forward --quiet -p1 -d ${tw_whisper_src} -i ${patch_file})
endforeach()
add_custom_command(OUTPUT ${tw_whisper_copied}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${tw_whisper_src}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${tw_whisper_fetched} ${tw_whisper_src}
  ${tw_whisper_patch_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${tw_whisper_copied}
  DEPENDS ${tw_whisper_version_file} ${tw_whisper_patches}
  COMMENT "Copying the whisper.cpp sources into the build tree"
  VERBATIM)
add_custom_target(tw_whisper_sources DEPENDS ${tw_whisper_copied})

if(TW_WHISPER_PREBUILT)
  set(tw_whisper_bin ${TW_WHISPER_PREBUILT})
endif()
set(tw_whisper_libs
  ${tw_whisper_bin}/src/libwhisper.a
  ${tw_whisper_bin}/ggml/src/libggml.a
  ${tw_whisper_bin}/ggml/src/libggml-cpu.a
  ${tw_whisper_bin}/ggml/src/libggml-base.a)
set(TW_WHISPER_CLI_OURS ${tw_whisper_bin}/bin/whisper-cli)
if(TW_WHISPER_PREBUILT)
  foreach(lib IN LISTS tw_whisper_libs)
    if(NOT EXISTS ${lib})
      message(FATAL_ERROR "TW_WHISPER_PREBUILT: no ${lib} (build that tree first)")
    endif()
  endforeach()
endif()

# The examples are configured (which costs nothing) so that whisper_cli_ours can build the program on request;
# only the library is built by default. GIT_CEILING_DIRECTORIES keeps their configure step from reading our
# repository's commit as the library's own.
set(tw_whisper_configure
  ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${tw_whisper_deps}
    ${CMAKE_COMMAND} -G ${CMAKE_GENERATOR} -S <SOURCE_DIR> -B <BINARY_DIR>
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DBUILD_SHARED_LIBS=OFF
    -DGGML_NATIVE=OFF
    -DGGML_OPENMP=OFF
    -DGGML_CCACHE=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=ON
    -DWHISPER_BUILD_SERVER=OFF)
# The library (not the reference program) is built with the hardening flags when the tree has them.
set(tw_whisper_library_configure ${tw_whisper_configure})
if(TW_HARDENING)
  string(JOIN " " tw_whisper_hardening ${TW_HARDENING_FLAGS})
  list(APPEND tw_whisper_library_configure "-DCMAKE_C_FLAGS=${tw_whisper_hardening}"
    "-DCMAKE_CXX_FLAGS=${tw_whisper_hardening}")
endif()
if(TW_WHISPER_PREBUILT)
  # Nothing of the library's build runs here; the program is built in that tree, on request.
  add_custom_target(tw_whisper_build)
  add_custom_target(whisper_cli_ours COMMAND ${CMAKE_COMMAND} --build ${TW_WHISPER_PREBUILT} --target whisper-cli
    VERBATIM)
else()
  ExternalProject_Add(tw_whisper_build
    PREFIX ${tw_whisper_deps}/whisper-prefix
    SOURCE_DIR ${tw_whisper_src}
    BINARY_DIR ${tw_whisper_bin}
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    PATCH_COMMAND ""
    CONFIGURE_COMMAND ${tw_whisper_library_configure}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper
    BUILD_BYPRODUCTS ${tw_whisper_libs}
    INSTALL_COMMAND ""
    DEPENDS tw_whisper_sources
    LOG_CONFIGURE TRUE
    LOG_BUILD TRUE
    LOG_OUTPUT_ON_FAILURE TRUE)
  ExternalProject_Add_StepDependencies(tw_whisper_build configure ${tw_whisper_copied})

  ExternalProject_Add_Step(tw_whisper_build cli
    COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper-cli
    DEPENDEES build
    BYPRODUCTS ${TW_WHISPER_CLI_OURS}
    EXCLUDE_FROM_MAIN TRUE
    LOG TRUE)
  ExternalProject_Add_StepTargets(tw_whisper_build cli)
  add_custom_target(whisper_cli_ours DEPENDS tw_whisper_build-cli)
endif()

# The reference: the program from a copy of the fetched sources as they are, built on request only.
set(tw_whisper_ref_src ${tw_whisper_deps}/whisper-reference-src)
set(tw_whisper_ref_copied ${tw_whisper_ref_src}/.copied)
set(TW_WHISPER_CLI ${tw_whisper_deps}/whisper-reference-build/bin/whisper-cli)
add_custom_command(OUTPUT ${tw_whisper_ref_copied}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${tw_whisper_ref_src}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${tw_whisper_fetched} ${tw_whisper_ref_src}
  COMMAND ${CMAKE_COMMAND} -E touch ${tw_whisper_ref_copied}
  DEPENDS ${tw_whisper_version_file}
  COMMENT "Copying the whisper.cpp sources for the reference program"
  VERBATIM)
add_custom_target(tw_whisper_reference_sources DEPENDS ${tw_whisper_ref_copied})
ExternalProject_Add(tw_whisper_reference
  PREFIX ${tw_whisper_deps}/whisper-reference-prefix
  SOURCE_DIR ${tw_whisper_ref_src}
  BINARY_DIR ${tw_whisper_deps}/whisper-reference-build
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  PATCH_COMMAND ""
  CONFIGURE_COMMAND ${tw_whisper_configure}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper-cli
  BUILD_BYPRODUCTS ${TW_WHISPER_CLI}
  INSTALL_COMMAND ""
  DEPENDS tw_whisper_reference_sources
  EXCLUDE_FROM_ALL TRUE
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE)
ExternalProject_Add_StepDependencies(tw_whisper_reference configure ${tw_whisper_ref_copied})
add_custom_target(whisper_cli DEPENDS tw_whisper_reference)

add_library(tw_whisper INTERFACE)
# Their headers come from the fetched folder, which exists at configure time; the copy is the same.
target_include_directories(tw_whisper SYSTEM INTERFACE ${tw_whisper_fetched}/include ${tw_whisper_fetched}/ggml/include)
target_link_libraries(tw_whisper INTERFACE ${tw_whisper_libs} Threads::Threads m ${CMAKE_DL_LIBS})
add_dependencies(tw_whisper tw_whisper_build)
add_library(tw::whisper ALIAS tw_whisper)

set(TW_TEST_MODEL_DIR ${CMAKE_BINARY_DIR}/test-models)

function(tw_synthetic_model)
  cmake_parse_arguments(PARSE_ARGV 0 arg "ALL" "TARGET;OUTPUT" "ARGS")
  if(NOT arg_TARGET OR NOT arg_OUTPUT OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_synthetic_model(TARGET <target> OUTPUT <file name> [ARGS ...] [ALL])")
  endif()
  set(model ${TW_TEST_MODEL_DIR}/${arg_OUTPUT})
  add_custom_command(OUTPUT ${model}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_TEST_MODEL_DIR}
    COMMAND tw_synth_model --out ${model} ${arg_ARGS}
    DEPENDS tw_synth_model
    COMMENT "Writing the synthetic speech model ${arg_OUTPUT}"
    VERBATIM)
  set(all "")
  if(arg_ALL)
    set(all ALL)
  endif()
  add_custom_target(${arg_TARGET} ${all} DEPENDS ${model})
endfunction()
