# The driver, the archive container, the console and the file-system side of the platform layer.
set(NIMBOLT_APP_SOURCES
  app/archive_entry.cpp
  app/command_line.cpp
  app/console_key.cpp
  app/dos_time.cpp
  app/driver.cpp
  app/entry_rollback.cpp
  app/platform_files.cpp
)
