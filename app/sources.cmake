# The app layer, one folder per part, lowest first (each part includes only its own and lower parts).
set(NIMBOLT_APP_SOURCES
  # app/run: the run's state: its report, its standing answers, the console keys and live lines, what it undoes on a signal
  app/run/auto_progress.cpp
  app/run/chosen_entries.cpp
  app/run/console_key.cpp
  app/run/entry_rollback.cpp
  app/run/live_progress.cpp
  app/run/overwrite_answer.cpp
  app/run/run_report.cpp
  app/run/shared_progress.cpp
  # app/files: the file-system side of the platform layer: files, folders, safe paths, restore targets
  app/files/descriptor_io.cpp
  app/files/file_identity.cpp
  app/files/file_lock.cpp
  app/files/folder_walk.cpp
  app/files/link_files.cpp
  app/files/platform_files.cpp
  app/files/regular_file.cpp
  app/files/restore_file.cpp
  app/files/restore_target.cpp
  app/files/safe_path.cpp
  app/files/source_snapshot.cpp
  # app/coding: coding an entry's streams on the run's engines, and the choices of -a
  app/coding/auto_choice.cpp
  app/coding/candidate_jobs.cpp
  app/coding/engine_shelf.cpp
  app/coding/group_choice.cpp
  app/coding/sample_estimate.cpp
  app/coding/stream_list.cpp
  # app/archive: the archive container: reader, writer, entries, trailer, journal, lock, listing, pieces
  app/archive/append_journal.cpp
  app/archive/archive_entry.cpp
  app/archive/archive_listing.cpp
  app/archive/listing_lines.cpp
  app/archive/archive_lock.cpp
  app/archive/archive_reader.cpp
  app/archive/archive_writer.cpp
  app/archive/dos_time.cpp
  app/archive/entry_damage.cpp
  app/archive/entry_decoder.cpp
  app/archive/entry_index.cpp
  app/archive/entry_streams.cpp
  app/archive/stored_versions.cpp
  app/archive/update_check.cpp
  app/archive/entry_header.cpp
  app/archive/entry_restore.cpp
  app/archive/entry_trailer.cpp
  app/archive/entry_verification.cpp
  app/archive/link_entries.cpp
  app/archive/link_restore.cpp
  app/archive/piece_coding.cpp
  app/archive/stored_name.cpp
  app/archive/verification_seam.cpp
  app/archive/journal_seam.cpp
  # app/cli: the command line: switches, usage, the driver and its runs
  app/cli/command_line.cpp
  app/cli/driver.cpp
  app/cli/run_archives.cpp
  app/cli/stream_run.cpp
  app/cli/trick_text_check.cpp
  app/cli/usage_text.cpp
)
