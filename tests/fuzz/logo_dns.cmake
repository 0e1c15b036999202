# The station-logo client's readers of DNS answers: the answer's bounds, the
# broadcaster's CNAME and the service-information server's SRV record.
vs_fuzz_target(fuzz_logo_dns
  SOURCES tests/fuzz/logo_dns_fuzz.cpp src/server/logos/DnsQuery.cpp src/server/net/DnsAnswer.cpp
  CORPUS tests/fuzz/corpus/logo_dns
  LIBS -lresolv)
