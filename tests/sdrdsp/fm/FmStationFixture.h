// Generated FM stations for the station decoder's and analyser's tests:
// fm_station.py builds the complex baseband from rds_encoder.py's groups.
// Generated from a seed at test time, never stored.
#pragma once

#include "RdsFixture.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fm_test {

struct Tone {
    double hz = 1000.0;
    double amplitude = 0.3;
};

// The defaults give an 8 s stereo station with one tone per channel. Each field is passed to the
// script in generate(), so a new field needs a member in the JSON there as well.
struct SignalSpec {
    double rate = 256000.0;
    double seconds = 8.0;
    int seed = 1;
    double pilot = 0.09;
    double injectionKhz = 4.0;  // RDS injection in kHz of deviation
    bool quadrature = false;
    std::vector<Tone> left{{1000.0, 0.3}};
    std::vector<Tone> right{{400.0, 0.3}};
    double cnrDb = 30.0;  // < 0: no noise
    double offsetHz = 0.0;
    int echoDelay = 0;  // samples; 0: no second ray
    double echoGain = 0.0;
    double rdsStart = 0.0;  // seconds before the first group
};

// Read from a 20-byte record: period and code as 16-bit values (4 bytes), the words (8), then
// start as a double (8).
struct TruthGroup {
    int period = 0;
    int code = 0;
    std::uint16_t words[4] = {};
    double start = 0.0;  // s
};

// When ok is false, error says why and the vectors are empty; when it is true, i and q have equal
// length.
struct Station {
    bool ok = false;
    std::string error;
    std::vector<float> i, q;
    std::vector<TruthGroup> groups;
};

// Gives a JSON array of pairs: {1000, 0.3} and {400, 0.1} become [[1000,0.3],[400,0.1]], and an
// empty list becomes []. The stream keeps its default six significant digits.
inline std::string tones(const std::vector<Tone>& t) {
    std::ostringstream j;
    j << "[";
    for (std::size_t k = 0; k < t.size(); ++k) {
        j << (k ? "," : "") << "[" << t[k].hz << "," << t[k].amplitude << "]";
    }
    j << "]";
    return j.str();
}

inline Station generate(const std::vector<rds_test::Period>& periods, const SignalSpec& s) {
    std::string json = periods.empty() ? std::string("{\"timeline\":[]}") : rds_test::timelineJson(periods);
    // Takes off the closing brace so that the signal object can be appended to the same JSON
    // object; the "}}" at the end closes both. This relies on timelineJson() ending in a brace
    // with nothing after it.
    json.pop_back();
    std::ostringstream sig;
    // With the default six digits an offset of 1234567 Hz would be sent as 1.23457e+06.
    sig.precision(12);
    // Injection goes out as a fraction of 75 kHz deviation: 4 kHz becomes 0.0533.
    sig << ",\"signal\":{\"rate\":" << s.rate << ",\"seconds\":" << s.seconds << ",\"seed\":" << s.seed
        << ",\"pilot\":" << s.pilot << ",\"injection\":" << s.injectionKhz / 75.0
        << ",\"quadrature\":" << (s.quadrature ? "true" : "false") << ",\"left\":" << tones(s.left)
        << ",\"right\":" << tones(s.right) << ",\"cnr_db\":";
    if (s.cnrDb < 0) {
        sig << "null";
    } else {
        sig << s.cnrDb;
    }
    sig << ",\"offset_hz\":" << s.offsetHz << ",\"echo\":";
    if (s.echoDelay > 0) {
        sig << "[" << s.echoDelay << "," << s.echoGain << "]";
    } else {
        sig << "null";
    }
    sig << ",\"rds_start\":" << s.rdsStart << "}}";
    json += sig.str();

    const std::string dir = std::string(VS_SOURCE_DIR) + "/tests/sdrdsp/fm";
    std::ifstream f(dir + "/fm_station.py");
    std::ostringstream script;
    // The script is passed on as text, so its directory must be on the module path before its own
    // imports run.
    script << "import sys\nsys.path.insert(0, '" << dir << "')\n" << f.rdbuf();
    Station st;
    const vs_test::PythonRun run = vs_test::runReferencePython(script.str(), json);
    if (!run.ok) {
        st.error = run.error;
        return st;
    }
    const std::string& o = run.output;
    std::uint32_t n = 0, groups = 0;
    // The length is tested first, since the two counts are read from bytes 4 to 11.
    if (o.size() < 12 || o.compare(0, 4, "FMST") != 0) {
        st.error = "no FMST header";
        return st;
    }
    std::memcpy(&n, o.data() + 4, 4);
    std::memcpy(&groups, o.data() + 8, 4);
    constexpr std::size_t kRecord = 20;
    // The copies below have no bounds checks of their own and rely on this exact match. For n =
    // 1000 and 10 groups it is 12 + 200 + 8000 = 8212 bytes.
    if (o.size() != 12 + groups * kRecord + 8 * static_cast<std::size_t>(n)) {
        st.error = "generator output has the wrong size";
        return st;
    }
    const char* p = o.data() + 12;
    st.groups.resize(groups);
    for (TruthGroup& g : st.groups) {
        std::uint16_t head[2];
        std::memcpy(head, p, 4);
        std::memcpy(g.words, p + 4, 8);
        std::memcpy(&g.start, p + 12, 8);
        g.period = head[0];
        g.code = head[1];
        p += kRecord;
    }
    st.i.resize(n);
    st.q.resize(n);
    // Samples are not interleaved: after the last group record come all of I, then all of Q, as
    // 4-byte floats.
    std::memcpy(st.i.data(), p, 4 * static_cast<std::size_t>(n));
    std::memcpy(st.q.data(), p + 4 * static_cast<std::size_t>(n), 4 * static_cast<std::size_t>(n));
    st.ok = true;
    return st;
}

}  // namespace fm_test
