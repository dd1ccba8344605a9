# Per-target warnings; sanitizers apply to everything built so that every frame is instrumented.

function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    $<$<BOOL:${OSTREL_WERROR}>:-Werror>)
endfunction()

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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
# short run over its seed folder: fuzz_<name> runs for OSTREL_FUZZ_SECONDS.
set(OSTREL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
function(ostrel_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seed_args)
  if(F_SEEDS)
    list(APPEND seed_args ${F_SEEDS})
  endif()
  add_test(NAME fuzz_${name}
    COMMAND ${name} -max_total_time=${OSTREL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=0 ${corpus} ${seed_args})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
