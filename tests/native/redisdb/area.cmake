# The tests share the Redis servers of the run (and reshape the cluster's slots during the migration
# test): one process, one test at a time. The runner test drives the headless command runner.
add_dependencies(native_redisdb_tests command-runner)
set(OSTREL_TESTS_IN_ONE_PROCESS ON)
