# What the request checks read from headers and peers: Host, Origin,
# User-Agent, the tunnel's client header, the admin page's client label and
# the canonical text of an address.
vs_fuzz_target(fuzz_request_checks
  SOURCES tests/fuzz/request_checks_fuzz.cpp
          src/server/web/RequestTexts.cpp src/server/net/SameSiteOrigin.cpp src/server/net/TunnelPeer.cpp
          src/server/net/AddressText.cpp
  CORPUS tests/fuzz/corpus/request_checks)
