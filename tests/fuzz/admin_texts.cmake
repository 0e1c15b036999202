# What the admin page reads from requests: the Cookie header, and the page
# links it writes out for any link text.
vs_fuzz_target(fuzz_admin_texts
  SOURCES tests/fuzz/admin_texts_fuzz.cpp
          src/server/admin/SessionCookie.cpp src/server/admin/AdminLinks.cpp src/server/text/Base64.cpp
  CORPUS tests/fuzz/corpus/admin_texts
  LIBS -lcrypto)
