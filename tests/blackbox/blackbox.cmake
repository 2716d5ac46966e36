# Black-box tests: each runs copies of the built zarpo in scratch directories.
# Included from tests/CMakeLists.txt, so paths are relative to tests/.

# The program as the black-box tests run it: zarpo itself, except that its
# system-wide ZARPO.INI is sysroot/etc/zarpo/ZARPO.INI in the program's own
# directory instead of /etc/zarpo/ZARPO.INI, so every scratch copy has its
# own and no test depends on (or touches) the machine's /etc.
add_executable(zarpo_test_sysroot ${PROJECT_SOURCE_DIR}/src/driver/main.cpp)
target_link_libraries(zarpo_test_sysroot PRIVATE zarpo_driver)
target_compile_definitions(zarpo_test_sysroot PRIVATE ZARPO_TEST_SYSTEM_CONFIG_DIR="sysroot/etc/zarpo")

add_library(zarpo_blackbox_harness STATIC blackbox/harness.cpp)
target_include_directories(zarpo_blackbox_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zarpo_blackbox_harness PUBLIC GTest::gtest)
target_compile_definitions(zarpo_blackbox_harness PRIVATE
  ZARPO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
  ZARPO_BINARY="$<TARGET_FILE:zarpo_test_sysroot>")
add_dependencies(zarpo_blackbox_harness zarpo_test_sysroot)

# Valgrind cannot run beside the sanitizers; elsewhere, without valgrind
# installed, the second runs are simply not declared.
find_program(ZARPO_VALGRIND_PROGRAM valgrind)

# zarpo_blackbox_test(FAMILY VALGRIND <gtest filter> [LOCALES])
# zarpo_blackbox_test(FAMILY NO_VALGRIND <why> [LOCALES])
# One gtest executable per family of cases, blackbox_FAMILY_test from
# blackbox/FAMILY_test.cpp, and its part in the Valgrind run: the cases the
# filter selects run once more with the program under memcheck (any error
# fails the run with status 99; label valgrind), or the reason none can.
function(zarpo_blackbox_test family)
  cmake_parse_arguments(B "LOCALES" "VALGRIND;NO_VALGRIND" "" ${ARGN})
  if(NOT DEFINED B_VALGRIND AND NOT DEFINED B_NO_VALGRIND)
    message(FATAL_ERROR "zarpo_blackbox_test(${family}): say VALGRIND <filter> or NO_VALGRIND <why>")
  endif()
  set(target blackbox_${family}_test)
  set(locales "")
  if(B_LOCALES)
    set(locales LOCALES)
  endif()
  zarpo_test(${target} SOURCES blackbox/${family}_test.cpp LIBS zarpo_blackbox_harness ${locales})
  if(DEFINED B_VALGRIND AND ZARPO_VALGRIND_PROGRAM AND NOT ZARPO_SANITIZE)
    add_test(NAME valgrind.${target} COMMAND ${target} --gtest_filter=${B_VALGRIND} --gtest_brief=1)
    set_tests_properties(valgrind.${target} PROPERTIES
      ENVIRONMENT "ZARPO_VALGRIND=1" LABELS valgrind TIMEOUT 600)
    if(B_LOCALES)
      set_tests_properties(valgrind.${target} PROPERTIES FIXTURES_REQUIRED locales)
    endif()
  endif()
endfunction()

zarpo_blackbox_test(golden VALGRIND "*")
zarpo_blackbox_test(command_line VALGRIND "*")
zarpo_blackbox_test(config VALGRIND "*")
zarpo_blackbox_test(config_places VALGRIND "-ConfigSize.*")
zarpo_blackbox_test(print VALGRIND "*")
# ncurses does not free what newterm took for a terminal type it cannot drive.
zarpo_blackbox_test(outside_text VALGRIND "-*terminal_type")
# The 10 MB cases are left out for time.
zarpo_blackbox_test(random VALGRIND "*two_lines:*line_of_300:*nul_ends_tagline")
zarpo_blackbox_test(draw_rules VALGRIND "*max_wide*:*blank_before_nul:*none_short_enough:*empty_file")
zarpo_blackbox_test(recent VALGRIND "*Rotation*three_lines_keep_two:*Trouble*junk:*Concurrent*")
# The saves during the replacement hold the run with strace.
zarpo_blackbox_test(replace VALGRIND "-*SavedDuringReplacement*")
# Valgrind takes the fault signals (SIGSEGV and the like) for itself.
zarpo_blackbox_test(terminal VALGRIND "-*/SEGV:*/BUS:*/FPE:*/ILL")
# The links planted at the rename are held there with strace.
zarpo_blackbox_test(fault_work_file VALGRIND "-*PlantedAtRename*")
zarpo_blackbox_test(fault_disk_full VALGRIND "*")
zarpo_blackbox_test(fault_cross_fs VALGRIND "*")
zarpo_blackbox_test(fault_readonly VALGRIND "*")
zarpo_blackbox_test(fault_message VALGRIND "*")
zarpo_blackbox_test(fault_junk_files VALGRIND "-*huge*")
zarpo_blackbox_test(fault_bytes VALGRIND "-*huge*")
# The cases during the cross-filesystem copy run the program under strace,
# and a run with a wrapper is not put under Valgrind as well. Valgrind takes
# SIGTRAP, SIGSYS and the last real-time signal for itself.
zarpo_blackbox_test(fault_signal VALGRIND "*AtKeyWait*:-*/sigtrap:*/sigsys:*/sigrtmax")
zarpo_blackbox_test(fault_fd_limit NO_VALGRIND "Valgrind needs file descriptors of its own within the limit")
zarpo_blackbox_test(fault_kill NO_VALGRIND "hundreds of runs killed at random instants: minutes under Valgrind")
zarpo_blackbox_test(fault_durability NO_VALGRIND "every case runs the program under strace")
zarpo_blackbox_test(attributes VALGRIND "*")
zarpo_blackbox_test(fault_shared_dir NO_VALGRIND "rounds of runs at once for seconds: too slow under Valgrind")
zarpo_blackbox_test(fault_std_streams NO_VALGRIND "Valgrind's own files take the standard streams left closed")
# The 32 MB inputs are left out for time.
zarpo_blackbox_test(collect VALGRIND "-*LargeInputs*")
zarpo_blackbox_test(fault_tagline_file VALGRIND "*DiskFull*:*Attributes*")
# Tagline files, messages and the standard streams in their charsets.
zarpo_blackbox_test(charset VALGRIND "*" LOCALES)
# --list and --areas; the large file is left out for time.
zarpo_blackbox_test(listing VALGRIND "-*ListLarge*" LOCALES)
