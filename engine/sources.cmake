set(NIMBOLT_ENGINE_SOURCES
  engine/model_memory.cpp
  engine/stream_coder.cpp
  engine/match_prepass.cpp
)
