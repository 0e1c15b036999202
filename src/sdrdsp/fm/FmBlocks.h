// The FM side's filter design, FFT plan and rate-change stages. They are the
// DSP library's shared blocks, named here as the FM side names them: one
// implementation serves the receiver engine, the zoom and the FM decoders.
#pragma once

#include "sdrdsp/blocks/DecimatingFir.h"
#include "sdrdsp/blocks/FftPlan.h"
#include "sdrdsp/blocks/HalfbandDecimator.h"
#include "sdrdsp/blocks/HalfbandDesign.h"
#include "sdrdsp/blocks/IqRotator.h"
#include "sdrdsp/blocks/KaiserDesign.h"
#include "sdrdsp/blocks/Resampler.h"

namespace sdrdsp_fm {

// Filter design and the FFT plan.
using sdrdsp_blocks::besselI0;
using sdrdsp_blocks::designHalfband;
using sdrdsp_blocks::designKaiserLowpass;
using sdrdsp_blocks::designLagrangeHalfband;
using sdrdsp_blocks::FftPlan;
using sdrdsp_blocks::HalfbandTaps;
using sdrdsp_blocks::kaiserBeta;
using sdrdsp_blocks::kaiserTapCount;

// Rate-change stages.
using sdrdsp_blocks::DecimatingFir;
using sdrdsp_blocks::HalfbandDecimator;
using sdrdsp_blocks::IqRotator;
using sdrdsp_blocks::Resampler;

}  // namespace sdrdsp_fm
