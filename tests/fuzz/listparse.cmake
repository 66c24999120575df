# The LIST parser's fuzz seeds, replayed through the fuzz target's own checks with the normal compiler.
add_executable(listparse_fuzz_replay
  ${PROJECT_SOURCE_DIR}/fuzz/listparse_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/listparse.cpp
  ${PROJECT_SOURCE_DIR}/src/util/console_path.cpp
  ${PROJECT_SOURCE_DIR}/src/util/datetime.cpp
  ${PROJECT_SOURCE_DIR}/src/util/text.cpp
  ${PROJECT_SOURCE_DIR}/src/util/wildcard.cpp)
target_include_directories(listparse_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_test(NAME listparse_fuzz_replay
  COMMAND listparse_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/listparse)
set_tests_properties(listparse_fuzz_replay PROPERTIES LABELS unit TIMEOUT 600)
