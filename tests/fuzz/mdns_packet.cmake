# The built-in mDNS responder reads every datagram that reaches port 5353.
vs_fuzz_target(fuzz_mdns_packet
  SOURCES tests/fuzz/mdns_packet_fuzz.cpp
          src/server/mdns/MdnsMessage.cpp src/server/mdns/MdnsResponder.cpp src/server/mdns/MdnsAnswers.cpp
          src/server/mdns/MdnsProbing.cpp src/server/mdns/MdnsSockets.cpp
          src/server/net/LocalAddresses.cpp src/server/text/Utf8.cpp
  CORPUS tests/fuzz/corpus/mdns_packet)
