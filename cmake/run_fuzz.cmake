# Runs a fuzzer for a bounded time with a fixed seed, from a fresh working
# corpus seeded with the committed one.  Any crash, leak, sanitizer
# report or broken contract makes the fuzzer exit non-zero and fails the test;
# the offending input is left in WORK.
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> [-DDICT=<file>] -DWORK=<dir> -DSECONDS=<n> -P run_fuzz.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
set(dict_arg)
if(DICT)
  set(dict_arg -dict=${DICT})
endif()
execute_process(
  COMMAND ${FUZZER} -seed=1 -max_total_time=${SECONDS} -max_len=4096 -timeout=20
          -rss_limit_mb=2048 ${dict_arg} -artifact_prefix=${WORK}/ -print_final_stats=1
          ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  get_filename_component(name ${FUZZER} NAME)
  message(FATAL_ERROR "${name} failed (exit ${rc}); see ${WORK}")
endif()
