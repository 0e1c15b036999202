# The JSON reader takes every page message, admin request and state file.
vs_fuzz_target(fuzz_json_parser
  SOURCES tests/fuzz/json_parser_fuzz.cpp
          src/server/text/JsonParser.cpp src/server/text/JsonValue.cpp src/server/text/JsonWriter.cpp
          src/server/text/Utf8.cpp src/server/receivers/HardwareSettings.cpp
  CORPUS tests/fuzz/corpus/json_parser)
