# Per-target warnings; sanitizers apply to everything built so that every frame is instrumented.

function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    $<$<BOOL:${OSTREL_WERROR}>:-Werror>)
endfunction()

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build gives every piece of the project coverage feedback, not only the fuzz targets'
# own files: the libraries under test are where the paths are. (pugixml and libical come from the
# system's packages and are not instrumented.) Instrumented code outside the fuzz targets links
# against the sanitizer runtime's empty coverage callbacks.
if(OSTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A gtest executable registered with ctest. NO_MAIN: the test brings its own main (Qt tests).
# LOCK: a resource name; tests holding the same name never run at the same time.
function(ostrel_test name)
  cmake_parse_arguments(T "NO_MAIN" "LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ostrel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    OSTREL_SHARED_DIR="${OSTREL_SHARED_DIR}"
    OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(extra_properties)
  if(T_LOCK)
    # Tests that take the same files' locks must not run at the same time.
    list(APPEND extra_properties RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}" ${extra_properties})
endfunction()

# A libFuzzer target (only with OSTREL_FUZZ, which needs clang), registered with ctest as a
# short run over its seed folders: fuzz_<name> runs for OSTREL_FUZZ_SECONDS (or SECONDS, for a
# target whose inputs are slow) with inputs up to MAX_LEN bytes (the larger seeds are generated
# into the build folder, see ostrel_fuzz_seed).
set(OSTREL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
function(ostrel_fuzzer name)
  cmake_parse_arguments(F "" "MAX_LEN;SECONDS" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS ${OSTREL_FUZZ_SECONDS})
  endif()
  if(NOT F_MAX_LEN)
    message(FATAL_ERROR "ostrel_fuzzer(${name}): give MAX_LEN, large enough for the target's slow paths")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz_${name}
    COMMAND ${name} -max_total_time=${F_SECONDS} -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=0 ${corpus} ${F_SEEDS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# Writes one generated seed into <build folder>/large_seeds/ of the calling folder (made at
# configure time: seeds of up to a MiB are not kept in the tree).
function(ostrel_fuzz_seed name content)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/large_seeds/${name} "${content}")
endfunction()
