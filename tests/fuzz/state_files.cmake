# The readers of the Hub's state files, and the address and rate values.
vs_fuzz_target(fuzz_state_files
  SOURCES tests/fuzz/state_files_fuzz.cpp
          src/server/access/BanList.cpp src/server/net/AddressText.cpp src/server/access/RateLimits.cpp
          src/server/receivers/HardwareSettings.cpp src/server/receivers/HardwareFile.cpp
          src/server/state/StateFile.cpp src/server/access/ValueTexts.cpp src/server/text/JsonParser.cpp
          src/server/text/JsonValue.cpp src/server/text/JsonWriter.cpp src/server/text/Utf8.cpp
          src/core/platform/AsciiCase.cpp
  CORPUS tests/fuzz/corpus/state_files)
