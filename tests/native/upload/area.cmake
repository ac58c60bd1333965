# The upload tests share one stand-in service, started once for the whole program.
set(OSTREL_TESTS_IN_ONE_PROCESS ON)
