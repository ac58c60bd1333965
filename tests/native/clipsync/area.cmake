# The clipboard tests drive two command runners, each on an X server of its own, against the stand-in.
add_dependencies(native_clipsync_tests command-runner)
pkg_check_modules(CLIPSYNC_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(native_clipsync_tests PRIVATE PkgConfig::CLIPSYNC_TEST_GTK)
