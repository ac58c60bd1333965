# The 5 s connect bound is tested by running the command runner inside a network namespace.
add_dependencies(native_net_tests command-runner)
