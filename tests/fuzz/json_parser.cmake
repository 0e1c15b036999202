# The JSON reader takes every page message, admin request and state file.
vs_fuzz_target(fuzz_json_parser
  SOURCES tests/fuzz/json_parser_fuzz.cpp
          src/server/JsonParser.cpp src/server/JsonValue.cpp src/server/JsonWriter.cpp
          src/server/Utf8.cpp src/server/HardwareSettings.cpp
  CORPUS tests/fuzz/corpus/json_parser)
