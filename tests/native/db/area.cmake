# The database tests share the real PostgreSQL and MariaDB servers that scripts/test starts; the
# command-runner test drives the built runner.
add_dependencies(native_db_tests command-runner)
set(OSTREL_TESTS_IN_ONE_PROCESS ON)
