# The quick tunnel reads cloudflared's output and the public resolvers' answers.
vs_fuzz_target(fuzz_tunnel_log
  SOURCES tests/fuzz/tunnel_log_fuzz.cpp
          src/server/tunnel/CloudflaredLog.cpp src/server/tunnel/DnsAnswer.cpp src/server/net/DnsAnswer.cpp
  CORPUS tests/fuzz/corpus/tunnel_log
  LIBS -lresolv)
