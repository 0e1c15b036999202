# An Airspy HF+'s control replies (rates, low-IF flags, attenuator steps,
# calibration, identity, texts, tuning remainder) and its sample bytes.
vs_fuzz_target(fuzz_airspyhf_replies
  SOURCES tests/fuzz/airspyhf_replies_fuzz.cpp
          src/core/device/airspyhf/AirspyHfProtocol.cpp src/core/device/airspyhf/IqBalancer.cpp
          src/core/platform/usb/UsbDevice.cpp
  CORPUS tests/fuzz/corpus/airspyhf_replies)
