# The agent tests run jobs against the stand-in service and the real SSH, database and Redis servers.
set(OSTREL_TESTS_IN_ONE_PROCESS ON)
