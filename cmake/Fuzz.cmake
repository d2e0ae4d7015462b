# The libFuzzer build (CINDERVALE_FUZZ): clang only. Every library gets libFuzzer's coverage
# instrumentation with AddressSanitizer and UndefinedBehaviorSanitizer; the targets of fuzz/
# link libFuzzer itself.
if(NOT CMAKE_C_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CINDERVALE_FUZZ needs clang for C and C++ (CC=clang-14 CXX=clang++-14)")
endif()
if(CINDERVALE_SANITIZE OR CINDERVALE_TSAN)
  message(FATAL_ERROR "CINDERVALE_FUZZ brings its own sanitizers; leave CINDERVALE_SANITIZE and CINDERVALE_TSAN off")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# A library of clang's runtime, by its file name.
function(clang_runtime variable file)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "clang has no ${file} (it comes with libclang-rt-14-dev)")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# The shared sanitizer runtime: the project's shared libraries link with --no-undefined, which
# clang's static runtime (linked into executables only) cannot satisfy.
clang_runtime(fuzz_asan_runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
get_filename_component(fuzz_runtime_dir "${fuzz_asan_runtime}" DIRECTORY)
add_link_options(-fsanitize=address,undefined -shared-libsan "-Wl,-rpath,${fuzz_runtime_dir}")

# libFuzzer itself, linked as an archive after the objects: -fsanitize=fuzzer would put it and
# libstdc++ before the sanitizer runtime, which must come first among the libraries.
clang_runtime(CINDERVALE_LIBFUZZER libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a)
