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

# One gtest executable per family of cases.
zarpo_test(blackbox_golden_test SOURCES blackbox/golden_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_command_line_test SOURCES blackbox/command_line_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_config_test SOURCES blackbox/config_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_config_places_test SOURCES blackbox/config_places_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_print_test SOURCES blackbox/print_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_random_test SOURCES blackbox/random_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_replace_test SOURCES blackbox/replace_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_work_file_test SOURCES blackbox/fault_work_file_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_disk_full_test SOURCES blackbox/fault_disk_full_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_cross_fs_test SOURCES blackbox/fault_cross_fs_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_readonly_test SOURCES blackbox/fault_readonly_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_message_test SOURCES blackbox/fault_message_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_junk_files_test SOURCES blackbox/fault_junk_files_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_fd_limit_test SOURCES blackbox/fault_fd_limit_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_signal_test SOURCES blackbox/fault_signal_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_bytes_test SOURCES blackbox/fault_bytes_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_kill_test SOURCES blackbox/fault_kill_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_durability_test SOURCES blackbox/fault_durability_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_shared_dir_test SOURCES blackbox/fault_shared_dir_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_attributes_test SOURCES blackbox/attributes_test.cpp LIBS zarpo_blackbox_harness)

# The same black-box cases with the program under Valgrind's memcheck (any
# error fails the run with status 99). Only for builds without the
# sanitizers, which do not mix with Valgrind; the kill loop, signal, file
# limit and strace cases skip themselves there, and the 10 MB cases are left
# out for time.
find_program(ZARPO_VALGRIND_PROGRAM valgrind)
if(ZARPO_VALGRIND_PROGRAM AND NOT ZARPO_SANITIZE)
  foreach(run_spec
      "blackbox_golden_test|*"
      "blackbox_command_line_test|*"
      "blackbox_config_test|*"
      "blackbox_config_places_test|-ConfigSize.*"
      "blackbox_print_test|*"
      "blackbox_random_test|*two_lines:*line_of_300:*nul_ends_tagline"
      "blackbox_replace_test|*"
      "blackbox_fault_work_file_test|*"
      "blackbox_fault_message_test|*"
      "blackbox_fault_cross_fs_test|*"
      "blackbox_fault_disk_full_test|*"
      "blackbox_fault_readonly_test|*"
      "blackbox_fault_junk_files_test|-*huge*"
      "blackbox_fault_bytes_test|-*huge*")
    string(REPLACE "|" ";" parts "${run_spec}")
    list(GET parts 0 target)
    list(GET parts 1 filter)
    add_test(NAME valgrind.${target} COMMAND ${target} --gtest_filter=${filter} --gtest_brief=1)
    set_tests_properties(valgrind.${target} PROPERTIES
      ENVIRONMENT "ZARPO_VALGRIND=1" LABELS valgrind TIMEOUT 600)
  endforeach()
endif()
zarpo_test(blackbox_terminal_test SOURCES blackbox/terminal_test.cpp LIBS zarpo_blackbox_harness)
zarpo_test(blackbox_fault_std_streams_test SOURCES blackbox/fault_std_streams_test.cpp LIBS zarpo_blackbox_harness)
