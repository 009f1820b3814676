# Stream buffer, fatal errors, platform memory and process helpers: used by every layer.
set(NIMBOLT_BASE_SOURCES
  base/stream_buffer.cpp
  base/fatal_error.cpp
  base/platform_memory.cpp
  base/platform_process.cpp
  base/open_file.cpp
  base/trick_parameter.cpp
  base/worker_pool.cpp
  base/job_group.cpp
  base/console_line.cpp
)
