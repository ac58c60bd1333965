# The agent tests run jobs against the stand-in service and the real SSH, database and Redis servers.
set(OSTREL_TESTS_IN_ONE_PROCESS ON)
# The kill case starts the program as a command runner, kills it and starts it again.
add_dependencies(native_agent_tests command-runner)
