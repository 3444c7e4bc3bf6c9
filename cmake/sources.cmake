# The sources of each library and of the test binary, named one by one and
# relative to the top of the tree: the top CMakeLists and the fuzz targets'
# build both read them. A file added to the tree goes in its list here
# (a ctest finds any that is missing).

set(TROVEX_CORE_SOURCES
  core/archive_bytes.cc
  core/banner.cc
  core/charset.cc
  core/clock.cc
  core/console_feed.cc
  core/cp437.cc
  core/env.cc
  core/env_image.cc
  core/keys.cc
  core/plain_output.cc
  core/program_info.cc
  core/renderer.cc
  core/screen.cc
  core/speaker.cc
  core/tail.cc
  core/text.cc
  core/text_lines.cc
  core/wildcard.cc
  core/window.cc
)

# The host's interfaces and the portable code over them; each platform's
# files in a list of their own, which the build picks (host/<platform>/).
set(TROVEX_HOST_SOURCES
  host/archive_disk.cc
  host/copy_mark.cc
  host/dirsearch.cc
  host/disk.cc
  host/files.cc
  host/halt.cc
  host/locks.cc
  host/platform.cc
  host/print_info.cc
  host/replace_file.cc
  host/runlog.cc
  host/textfile.cc
)
set(TROVEX_HOST_SOURCES_posix
  host/posix/charset_posix.cc
  host/posix/child_posix.cc
  host/posix/clock_posix.cc
  host/posix/cpus_posix.cc
  host/posix/disk_posix.cc
  host/posix/env_posix.cc
  host/posix/files_posix.cc
  host/posix/halt_posix.cc
  host/posix/keyboard_posix.cc
  host/posix/posix_error.cc
  host/posix/speaker_posix.cc
  host/posix/terminal_posix.cc
)

set(FILOMEND_SOURCES
  filomend/filomend.cc
  filomend/lines.cc
  filomend/listing_rule.cc
  filomend/locks.cc
)

set(CLEANER_SOURCES
  cleaner/arc_members.cc
  cleaner/badarchive.cc
  cleaner/configuration.cc
  cleaner/convert.cc
  cleaner/embedded.cc
  cleaner/failure.cc
  cleaner/job_pool.cc
  cleaner/jobs.cc
  cleaner/locks.cc
  cleaner/options.cc
  cleaner/pathstyle.cc
  cleaner/rebuild_check.cc
  cleaner/run.cc
  cleaner/setaside.cc
  cleaner/transcript.cc
  cleaner/worklist.cc
  cleaner/zip_members.cc
)

# The test doubles: a library the tests alone link.
set(TROVEX_TESTING_SOURCES
  testing/disk_world.cc
  testing/fake_disk.cc
  testing/guards.cc
  testing/recording_child_runner.cc
  testing/stops.cc
)
set(TROVEX_TESTING_SOURCES_posix
  testing/posix/environment_posix.cc
)

# The test binary: the unit tests beside what they test and the
# whole-program tests.
set(TROVEX_TEST_SOURCES
  cleaner/convert_test.cc
  cleaner/job_pool_test.cc
  cleaner/jobs_test.cc
  cleaner/members_test.cc
  cleaner/options_test.cc
  cleaner/pathstyle_test.cc
  cleaner/startup_test.cc
  cleaner/transcript_test.cc
  cleaner/worklist_test.cc
  core/charset_test.cc
  core/clock_test.cc
  core/dos_stamp_test.cc
  core/env_test.cc
  core/program_info_test.cc
  core/renderer_test.cc
  core/screen_test.cc
  core/speaker_test.cc
  core/tail_test.cc
  core/text_test.cc
  core/utf8_test.cc
  core/wildcard_test.cc
  core/window_test.cc
  filomend/filomend_test.cc
  filomend/lines_test.cc
  filomend/listing_rule_test.cc
  host/archive_disk_test.cc
  host/clock_test.cc
  host/copy_mark_test.cc
  host/dirsearch_test.cc
  host/disk_test.cc
  host/replace_file_test.cc
  host/textfile_test.cc
  testing/recording_child_runner_test.cc
  tests/archivers_test.cc
  tests/charset_e2e_test.cc
  tests/cleaner_e2e_test.cc
  tests/concurrent_log_test.cc
  tests/e2e_util.cc
  tests/filomend_e2e_test.cc
  tests/install_test.cc
  tests/jobs_e2e_test.cc
  tests/kill_test.cc
  tests/listing_in_place_test.cc
  tests/program_info_test.cc
  tests/real_archivers_e2e_test.cc
  tests/rebuild_e2e_test.cc
  tests/reliability_test.cc
  tests/runs_meet_test.cc
  tests/setup_test.cc
  tests/terminal_tmux_test.cc
)
set(TROVEX_TEST_SOURCES_posix
  host/posix/child_posix_test.cc
  host/posix/env_posix_test.cc
  host/posix/keyboard_posix_test.cc
  host/posix/safe_point_test.cc
  host/posix/terminal_posix_test.cc
)
