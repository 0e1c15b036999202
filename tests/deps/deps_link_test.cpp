// Every third-party library of the whole system is found, linked and usable,
// and CivetWeb was compiled with the features the server needs.
#include "support/ReferencePython.h"

#include <avahi-common/error.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <pffft.h>
#include <qrcodegen/qrcodegen.hpp>
#include <resolv.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(Deps, CivetWebHasTlsWebSocketAndIpv6ButNoCgi) {
    // A feature that is compiled in answers with its own bit, a missing one with 0, so expected is
    // either bit or 0.
    struct Feature {
        unsigned bit;
        const char* name;
        unsigned expected;
    };
    const Feature features[] = {
        {2, "TLS", 2},
        {4, "CGI", 0},
        {8, "IPv6", 8},
        {16, "WebSocket", 16},
    };
    for (const auto& f : features) {
        EXPECT_EQ(mg_check_feature(f.bit), f.expected) << f.name;
    }
}

TEST(Deps, OpenSsl3DigestsSha256) {
    // The version comes from the headers, while the digest below runs code from the linked
    // library.
    EXPECT_GE(OPENSSL_VERSION_MAJOR, 3);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(len, 32u);
    // SHA-256 gives 32 bytes, so indexes 0 and 31 are the first and last byte of the known digest
    // of "abc".
    EXPECT_EQ(md[0], 0xba);
    EXPECT_EQ(md[31], 0xad);
}

TEST(Deps, LibusbInitialisesWithoutDevices) {
    // The version can be read without a context, so this much is checked on a machine with no USB
    // at all.
    const libusb_version* v = libusb_get_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->major, 1);
    libusb_context* ctx = nullptr;
    // A machine without a USB bus may refuse a context; linking is what counts.
    if (libusb_init(&ctx) == 0) {
        libusb_exit(ctx);
    }
}

TEST(Deps, AvahiCommonLinks) {
    EXPECT_STRNE(avahi_strerror(0), "");
}

TEST(Deps, QrcodegenEncodes) {
    auto qr = qrcodegen::QrCode::encodeText("https://vantrel.local:8073/", qrcodegen::QrCode::Ecc::MEDIUM);
    // The smallest QR code, version 1, is 21 modules wide; each higher version adds 4.
    EXPECT_GE(qr.getSize(), 21);
}

TEST(Deps, PffftTransformsAnImpulse) {
    const int n = 64;
    PFFFT_Setup* s = pffft_new_setup(n, PFFFT_COMPLEX);
    ASSERT_NE(s, nullptr);
    // Complex values lie as pairs of floats, so 64 points take 128 floats. PFFFT needs aligned
    // buffers, which is why these come from its own allocator and go back through
    // pffft_aligned_free.
    float* in = static_cast<float*>(pffft_aligned_malloc(2 * n * sizeof(float)));
    float* out = static_cast<float*>(pffft_aligned_malloc(2 * n * sizeof(float)));
    float* work = static_cast<float*>(pffft_aligned_malloc(2 * n * sizeof(float)));
    std::memset(in, 0, 2 * n * sizeof(float));
    // A single 1 at index 0 has a flat spectrum: each of the 64 bins sums to 1 + 0i, with no
    // scaling by the forward transform.
    in[0] = 1.0f;
    pffft_transform_ordered(s, in, out, work, PFFFT_FORWARD);
    for (int k = 0; k < n; ++k) {
        EXPECT_FLOAT_EQ(out[2 * k], 1.0f);
        EXPECT_FLOAT_EQ(out[2 * k + 1], 0.0f);
    }
    pffft_aligned_free(work);
    pffft_aligned_free(out);
    pffft_aligned_free(in);
    pffft_destroy_setup(s);
}

TEST(Deps, ResolverLinks) {
    struct __res_state state;
    // The resolver reads fields of this struct, so it must not start with leftover stack contents.
    std::memset(&state, 0, sizeof state);
    // res_ninit reads /etc/resolv.conf; its result does not matter here.
    (void)res_ninit(&state);
    res_nclose(&state);
    SUCCEED();
}

TEST(Deps, GoogleBenchmarkLinks) {
    benchmark::Initialize(nullptr, nullptr);
    SUCCEED();
}

TEST(Deps, ReferencePythonHasNumpyAndScipy) {
    // The script reads little-endian doubles from one file and writes them doubled to another: 1.5
    // and -2.0 come back as 3.0 and -4.0, exact in binary. scipy.signal is imported but not
    // called, as a missing package already fails the run.
    auto run = vs_test::runReferencePython(
        "import sys, numpy, scipy.signal\n"
        "x = numpy.frombuffer(open(sys.argv[1],'rb').read(), dtype='<f8')\n"
        "open(sys.argv[2],'wb').write((x * 2).astype('<f8').tobytes())\n",
        vs_test::toBytes(std::vector<double>{1.5, -2.0}));
    ASSERT_TRUE(run.ok) << run.error;
    auto y = vs_test::fromBytes<double>(run.output);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_EQ(y[0], 3.0);
    EXPECT_EQ(y[1], -4.0);
}

}  // namespace
