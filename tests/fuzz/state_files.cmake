# The readers of the Hub's state files, and the address and rate values.
vs_fuzz_target(fuzz_state_files
  SOURCES tests/fuzz/state_files_fuzz.cpp
          src/server/BanList.cpp src/server/AddressText.cpp src/server/RateLimits.cpp
          src/server/HardwareSettings.cpp src/server/HardwareFile.cpp src/server/StateFile.cpp
          src/server/ValueTexts.cpp src/server/JsonParser.cpp src/server/JsonValue.cpp
          src/server/JsonWriter.cpp src/server/Utf8.cpp src/core/platform/AsciiCase.cpp
  CORPUS tests/fuzz/corpus/state_files)
