# The PARAM.SFO codec's fuzz seeds, replayed through the fuzz target's own checks with the normal compiler.
add_executable(paramsfo_fuzz_replay
  ${PROJECT_SOURCE_DIR}/fuzz/paramsfo_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(paramsfo_fuzz_replay PRIVATE tessaly_paramsfo)
add_test(NAME paramsfo_fuzz_replay
  COMMAND paramsfo_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/paramsfo)
set_tests_properties(paramsfo_fuzz_replay PROPERTIES LABELS unit TIMEOUT 600)
