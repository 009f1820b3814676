set(NIMBOLT_ENGINE_SOURCES
  engine/unit_allocator.cpp
  engine/model_memory.cpp
  engine/engine.cpp
  engine/context_model.cpp
  engine/symbol_coder.cpp
  engine/symbol_scan.cpp
  engine/tree_pruning.cpp
  engine/stream_coder.cpp
  engine/match_prepass.cpp
  engine/decode_ceiling.cpp
)
# Model records, symbol arrays and free-block headers share the arena's units:
# the same bytes are read through different record types.
set_source_files_properties(
  engine/unit_allocator.cpp engine/context_model.cpp engine/symbol_coder.cpp engine/symbol_scan.cpp
  engine/tree_pruning.cpp engine/stream_coder.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-strict-aliasing")
