# The learned stations' text form: read, write, read again.
vs_fuzz_target(fuzz_learned_stations
  SOURCES tests/fuzz/learned_stations_fuzz.cpp
          src/sdrdsp/fm/LearnedStations.cpp src/sdrdsp/fm/LearnedStationsText.cpp
          src/sdrdsp/fm/StationNames.cpp src/sdrdsp/fm/Utf8Text.cpp src/sdrdsp/fm/RbdsCallSign.cpp
  CORPUS tests/fuzz/corpus/learned_stations)
