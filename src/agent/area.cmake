# The device agent: jobs that the service's assistant hands to this device (SSH commands, SFTP file work,
# database queries, Redis commands), run on the project's own SSH, database and Redis clients under this device's
# own access settings.
ostrel_library(agent
  SOURCES
    agent/job.cpp
    agent/args.cpp
    agent/service.cpp
    agent/access.cpp
    agent/run.cpp
    agent/result_items.cpp
    agent/db_jobs.cpp
    agent/read_guard.cpp
    agent/redis_jobs.cpp
    agent/sftp_jobs.cpp
    agent/running.cpp
    agent/task.cpp
    agent/commands.cpp
  DEPS ostrel::base ostrel::session ostrel::ssh ostrel::sftp ostrel::db ostrel::redisdb PkgConfig::GLIB)
list(APPEND OSTREL_AREAS ostrel::agent)
