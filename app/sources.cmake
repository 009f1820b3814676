# Stream buffer, fatal errors, process state and platform memory: used by every layer.
set(NIMBOLT_BASE_SOURCES
  app/stream_buffer.cpp
  app/fatal_error.cpp
  app/process_state.cpp
  app/platform_memory.cpp
  app/platform_process.cpp
  app/open_file.cpp
  tricks/trick_parameter.cpp
)
# The driver, the archive container and the file-system side of the platform layer.
set(NIMBOLT_APP_SOURCES
  app/archive_entry.cpp
  app/command_line.cpp
  app/console_key.cpp
  app/dos_time.cpp
  app/driver.cpp
  app/platform_files.cpp
)
