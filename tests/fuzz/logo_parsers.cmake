# The station-logo service reads remote servers' headers, chunked bodies and
# service-information documents, and pages' query strings.
vs_fuzz_target(fuzz_logo_parsers
  SOURCES tests/fuzz/logo_parsers_fuzz.cpp
          src/server/logos/HttpResponseText.cpp src/server/logos/HttpsUrl.cpp src/server/logos/LogoText.cpp
          src/server/logos/ServiceInfo.cpp src/server/logos/StationQuery.cpp
  CORPUS tests/fuzz/corpus/logo_parsers)
