# The readers of a page's messages below the session: channel lists, the
# parameter blocks' strict base64, an Update's switch bits, a reply's id.
vs_fuzz_target(fuzz_session_messages
  SOURCES tests/fuzz/session_messages_fuzz.cpp
          src/server/chan/ChanRequest.cpp src/server/session/Base64.cpp src/server/session/UpdateMask.cpp
          src/server/JsonParser.cpp src/server/JsonValue.cpp src/server/JsonWriter.cpp
          src/server/Utf8.cpp
  CORPUS tests/fuzz/corpus/session_messages)
