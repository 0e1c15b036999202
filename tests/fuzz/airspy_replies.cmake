# An Airspy's control replies (rates, version, serial) and its sample bytes.
vs_fuzz_target(fuzz_airspy_replies
  SOURCES tests/fuzz/airspy_replies_fuzz.cpp
          src/core/device/airspy/AirspyProtocol.cpp src/core/device/airspy/SampleUnpack.cpp
          src/core/device/airspy/IqConverter.cpp src/core/platform/usb/UsbDevice.cpp
  CORPUS tests/fuzz/corpus/airspy_replies)
