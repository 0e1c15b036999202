#include "sdrdsp/rx/ReceiverApi.h"

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Frames are read on another thread while the feeding thread computes and
// publishes them and the settings change under it; every frame read is whole
// (one tone peak where it belongs, or the empty frame of a rebuild).
TEST(Concurrency, ReadersRunBesideTheFeed) {
    rx_test::Engine rx = rx_test::makeServerEngine(1e6);
    sdrdsp_rx_set_spectrum(rx.get(), 1024, 200.0f, 0.5f);
    sdrdsp_rx_set_zoom(rx.get(), 512, 0.0, 500000);
    const auto tone = rx_test::tone16(200000, 250000.0, 1e6, 0.25);
    std::atomic<bool> done{false};
    std::atomic<int> spectra{0};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        std::vector<float> frame(32768);
        sdrdsp_rx_zoom_info info{};
        while (!done.load()) {
            const int n = sdrdsp_rx_read_spectrum(rx.get(), frame.data(), 32768);
            if (n > 0) {
                ++spectra;
                frame.resize(static_cast<std::size_t>(n));
                const std::size_t peak = rx_test::peakIndex(frame);
                if (frame[peak] > -150.0f && peak != 3u * static_cast<std::size_t>(n) / 4u) {
                    ++bad;
                }
                frame.resize(32768);
            }
            sdrdsp_rx_read_zoom(rx.get(), frame.data(), 32768, &info);
            sdrdsp_rx_spectrum_sequence(rx.get());
            sdrdsp_rx_zoom_bins(rx.get());
        }
    });
    for (int pass = 0; pass < 20; ++pass) {
        sdrdsp_rx_feed_iq16(rx.get(), tone.i.data(), tone.q.data(), 200000);
        // Let the reader take the newest frame before the rebuild replaces it
        // (the mutexes are not fair); generous, only a slow machine waits.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sdrdsp_rx_spectrum_ready(rx.get()) == 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        sdrdsp_rx_set_spectrum(rx.get(), pass % 2 ? 1024 : 2048, 200.0f, 0.5f);
        sdrdsp_rx_retune(rx.get(), 1, 100e6, 0.0);  // bumps the tag, shifts nothing
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(spectra.load(), 0);
}

// Audio is read on another thread while the feeding thread demodulates and
// the settings change under it: every frame made is read, waiting or counted
// as dropped, and none is read twice.
TEST(Concurrency, AudioReadersRunBesideTheDemodulator) {
    rx_test::Engine rx = rx_test::makeEngine();
    sdrdsp_rx_set_sample_rate(rx.get(), 480000.0);
    sdrdsp_rx_set_mode(rx.get(), 1);
    sdrdsp_rx_set_tone_scan(rx.get(), 1);
    const auto tone = rx_test::tone16(48000, 30000.0, 480000.0, 0.25);
    std::atomic<bool> done{false};
    std::atomic<long> read{0};
    std::thread reader([&] {
        std::vector<float> frames(2 * 4096);
        while (!done.load()) {
            const int n = sdrdsp_rx_read_audio_stereo_f32(rx.get(), frames.data(), 4096);
            if (n > 0) {
                read += n;
            }
            sdrdsp_rx_audio_available(rx.get());
        }
    });
    for (int pass = 0; pass < 40; ++pass) {
        sdrdsp_rx_feed_iq16(rx.get(), tone.i.data(), tone.q.data(), 48000);
        sdrdsp_rx_set_bandwidth(rx.get(), pass % 2 ? 10000.0 : 12500.0);
        sdrdsp_rx_set_volume(rx.get(), pass % 3 ? 1.0f : 0.5f);
    }
    done = true;
    reader.join();
    sdrdsp_rx_stats s{};
    sdrdsp_rx_get_stats(rx.get(), &s);
    EXPECT_GT(s.audio_frames_made, 0u);
    EXPECT_EQ(static_cast<std::uint64_t>(read.load()) + static_cast<std::uint64_t>(sdrdsp_rx_audio_available(rx.get())) +
                  s.audio_frames_dropped,
              s.audio_frames_made);
}

}  // namespace
