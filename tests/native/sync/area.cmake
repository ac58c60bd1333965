# The device tests drive the headless command runner against the stand-in service.
add_dependencies(native_sync_tests command-runner)
