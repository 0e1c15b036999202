# The readers of a page's messages below the session: channel lists, the
# parameter blocks' strict base64, an Update's switch bits, a reply's id.
vs_fuzz_target(fuzz_session_messages
  SOURCES tests/fuzz/session_messages_fuzz.cpp
          src/server/chan/ChanRequest.cpp src/server/text/Base64.cpp src/server/session/UpdateMask.cpp
          src/server/text/JsonParser.cpp src/server/text/JsonValue.cpp src/server/text/JsonWriter.cpp
          src/server/text/Utf8.cpp
  CORPUS tests/fuzz/corpus/session_messages)
