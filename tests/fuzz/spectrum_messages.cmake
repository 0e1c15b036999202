# The page's "spectrum" and "zoom" messages, and the frame coder fed the
# rows such settings can lead to.
vs_fuzz_target(fuzz_spectrum_messages
  SOURCES tests/fuzz/spectrum_messages_fuzz.cpp
          src/server/spectrum/SpectrumMessages.cpp src/server/spectrum/SpectrumCoder.cpp
          src/server/spectrum/SpectrumModel.cpp src/server/spectrum/RangeEncoder.cpp
          src/server/JsonParser.cpp src/server/JsonValue.cpp src/server/JsonWriter.cpp
          src/server/Utf8.cpp src/server/HardwareSettings.cpp
  CORPUS tests/fuzz/corpus/spectrum_messages)
