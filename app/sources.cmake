# The driver, the archive container, the console and the file-system side of the platform layer.
set(NIMBOLT_APP_SOURCES
  app/archive_entry.cpp
  app/chosen_entries.cpp
  app/command_line.cpp
  app/console_key.cpp
  app/dos_time.cpp
  app/driver.cpp
  app/entry_rollback.cpp
  app/folder_walk.cpp
  app/overwrite_answer.cpp
  app/platform_files.cpp
  app/restore_target.cpp
  app/safe_path.cpp
)
