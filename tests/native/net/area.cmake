# The 5 s connect bound is tested by running the command runner inside a network namespace.
add_dependencies(native_net_tests command-runner)
# Every test shares the loopback protocol peers and the test authority: start them once.
set(OSTREL_TESTS_IN_ONE_PROCESS ON)
