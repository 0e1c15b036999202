// One tuner's spectrum, window and zoom frames for one session: a receiver
// engine of the DSP library with demodulation off, fed the tuner's blocks,
// whose rows are coded into frames for the page.
//
// Threads: process, setRate and retune run on the thread that feeds the
// tuner's blocks (the receiver's spectrum worker);
// configure, setZoom and requestKey on the connection's worker. Every
// operation takes lock_ (the spectrum lock), a leaf lock; the engine's own
// locks are the library's. bytesOut_ is read without it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/spectrum/SpectrumCoder.h"
#include "server/spectrum/SpectrumMessages.h"

struct sdrdsp_rx_engine;

namespace sarv {

class BlockConditioning;

class SessionSpectrum {
public:
    using Clock = std::function<int64_t()>;  // steady nanoseconds
    // Sees each row as it goes to the coder (kind, dB values, count), under the spectrum lock.
    using RowObserver = std::function<void(int kind, const float* values, int count)>;
    static constexpr int kMaxWaitingFrames = 8;
    static constexpr int kEngineBins = 32768;
    static constexpr int kMaxFrameBins = 8192;
    static constexpr int64_t kSettleNs = 50'000'000;
    enum Kind : int { kSpectrum = 2, kZoom = 3, kWindow = 4 };

    explicit SessionSpectrum(int tuner, Clock clock = {});
    ~SessionSpectrum();
    SessionSpectrum(const SessionSpectrum&) = delete;
    SessionSpectrum& operator=(const SessionSpectrum&) = delete;

    // ---- the page's messages
    // False (nothing changes) for invalid settings.
    bool configure(const SpectrumSettings& settings);
    void setZoom(const ZoomSettings& zoom);
    void requestKey();

    // ---- the tuner's stream
    // The tuner's rate and RF centre at a stream start or rate change.
    void setRate(double rateHz, double centreHz);
    // The tuner moved to centreHz.
    void retune(double centreHz);
    // Feeds one block and appends the frames made from it (at most one of
    // each kind, spectrum, window, zoom); backlog is the number of spectrum
    // frames of this tuner still waiting to be sent. With shared, the block's
    // conditioning comes from there (worked out once for every spectrum
    // fed the block) where it fits this spectrum's rate.
    void process(const int16_t* i, const int16_t* q, int count, int backlog, std::vector<std::string>& frames,
                 BlockConditioning* shared = nullptr);

    // Whether the page ever set up this spectrum (a "spectrum", "zoom" or
    // "spectrum_key" message): until then a block would change nothing but
    // the rate and centre it follows, and need not be fed.
    bool touched() const { return touched_.load(); }
    // Bytes of every frame made since the session began.
    uint64_t bytesOut() const { return bytesOut_.load(std::memory_order_relaxed); }
    int tuner() const { return tuner_; }
    // For tests and tools that check the frames against the rows coded.
    void setRowObserver(RowObserver observer);

private:
    void applyPendingLocked();
    void applySpectrumLocked(int64_t now);
    void applyZoomLocked(int64_t now);
    bool makeEngineLocked();
    void spectrumFramesLocked(int backlog, std::vector<std::string>& frames);
    double spectrumFrameLocked(int backlog, std::vector<std::string>& frames);
    void windowFrameLocked(int count, int32_t tag, double centreHz, int backlog, std::vector<std::string>& frames);
    void zoomFrameLocked(int backlog, std::vector<std::string>& frames);
    void emitFrameLocked(Kind kind, SpectrumCoder& coder, const float* values, int count, int32_t tag,
                         double centreHz, double spanHz, std::vector<std::string>& frames);
    bool dueLocked(int& skipped) const;
    void allCodersNeedKeyLocked();
    double ringCentreLocked(int32_t tag) const;

    const int tuner_;
    const Clock clock_;
    std::mutex lock_;

    // Requested (guarded by lock_).
    SpectrumSettings requested_;
    ZoomSettings zoom_;
    bool configPending_ = false;
    bool zoomPending_ = false;
    bool windowPending_ = false;
    bool keyRequested_ = false;

    std::atomic<uint64_t> bytesOut_{0};
    std::atomic<bool> touched_{false};  // set once, never cleared

    // Applied (guarded by lock_), in the order the frames are made.
    sdrdsp_rx_engine* engine_ = nullptr;
    int appliedBins_ = 0;
    double appliedFps_ = 0.0;
    int appliedZoomBins_ = 0;
    double appliedLo_ = 0.0;
    double appliedHi_ = 0.0;
    int appliedWindowBins_ = 0;
    // Below one frame a second the engine runs faster and every stride-th
    // of its frames goes out; the skipped counts are the frames since the
    // last one sent, per kind (the window goes with the spectrum).
    int stride_ = 1;
    int spectrumSkipped_ = 0;
    int zoomSkipped_ = 0;
    double rate_ = 0.0;    // Hz, as last given
    double centre_ = 0.0;  // Hz, as last given
    int64_t lastConfigAt_;
    int64_t lastZoomAt_;
    int retuneCount_ = 0;
    std::array<double, 8> centreRing_{};  // the centre of each of the last 8 retunes, by count mod 8

    SpectrumCoder spectrumCoder_;
    SpectrumCoder zoomCoder_;
    SpectrumCoder windowCoder_;

    std::vector<float> engineFrame_;  // kEngineBins once a window or zoom frame is read
    std::vector<float> rowValues_;    // the spectrum at appliedBins_, or the zoom reduced to 8192
    std::vector<float> windowValues_;
    std::string out_;
    RowObserver observer_;  // guarded by lock_
};

}  // namespace sarv
