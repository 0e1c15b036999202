# The page's "spectrum" and "zoom" messages, and the frame coder fed the
# rows such settings can lead to.
vs_fuzz_target(fuzz_spectrum_messages
  SOURCES tests/fuzz/spectrum_messages_fuzz.cpp
          src/server/spectrum/SpectrumMessages.cpp src/server/spectrum/SpectrumCoder.cpp
          src/server/spectrum/SpectrumModel.cpp src/server/spectrum/RangeEncoder.cpp
          src/server/text/JsonParser.cpp src/server/text/JsonValue.cpp src/server/text/JsonWriter.cpp
          src/server/text/Utf8.cpp src/server/receivers/HardwareSettings.cpp
  CORPUS tests/fuzz/corpus/spectrum_messages)
