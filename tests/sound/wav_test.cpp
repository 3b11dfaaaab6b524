// The WAV reader: every sample format and container it plays, what it refuses, and the
// clips the asset generator writes.
#include "sound/wav.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the lowest n bytes of v, lowest first, as RIFF stores its numbers: put(b, 0x0102, 2)
// adds 02 then 01. Higher bytes are dropped.
void put(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; i++, v >>= 8) b.push_back((uint8_t)v);
}

// Copies exactly four characters without a terminator, so shorter ids need their space, as in "fmt
// ".
void put_tag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)tag[i]);
}

// Builds the plain 16-byte format body: 2 + 2 + 4 + 4 + 2 + 2. The refusal test counts on that
// size when it declares 17. Values are not checked, so a test can ask for 0 channels or a rate of
// 0.
Bytes fmt_body(int tag, int channels, int rate, int align, int bits) {
    Bytes b;
    put(b, tag, 2);
    put(b, channels, 2);
    put(b, rate, 4);
    put(b, (uint64_t)rate * align, 4);
    put(b, align, 2);
    put(b, bits, 2);
    return b;
}

// One chunk for riff() to write. The body goes out in full whatever length is declared, which is
// how tests make a header disagree with its data.
struct Chunk {
    const char* id;
    Bytes body;
    int64_t declared = -1;  // the length written in the header, when not the body's
};

// Joins the chunks into a RIFF WAVE file in the order given, so callers can also place the data
// before the format or leave one out.
Bytes riff(const std::vector<Chunk>& chunks) {
    Bytes b;
    put_tag(b, "RIFF");
    // Holds the place of the outer length, which is known only once the chunks are written.
    put(b, 0, 4);
    put_tag(b, "WAVE");
    for (const Chunk& c : chunks) {
        put_tag(b, c.id);
        put(b, c.declared >= 0 ? (uint64_t)c.declared : c.body.size(), 4);
        b.insert(b.end(), c.body.begin(), c.body.end());
        // RIFF chunks start on even offsets, so an odd body gets a pad byte that its length does
        // not count. A chunk with a declared length gets none, which lets a test end the file
        // exactly at the body's last byte.
        if (c.body.size() % 2 && c.declared < 0) b.push_back(0);
    }
    // The outer length leaves out the "RIFF" tag and the length field itself. With no chunks the
    // file is 12 bytes and this is 4.
    uint32_t outer = (uint32_t)(b.size() - 8);
    memcpy(&b[4], &outer, 4);
    return b;
}

Bytes pcm16(std::initializer_list<int> values) {
    Bytes b;
    // The cast keeps the two's complement bits, so -3 becomes 0xFFFD and is written as FD FF.
    for (int v : values) put(b, (uint16_t)v, 2);
    return b;
}

// Files written by libsndfile go here and are gone when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char d[] = "/tmp/cw_wav_XXXXXX";
        path = mkdtemp(d) ? d : "/tmp";
    }
    ~TempDir() {
        // When no directory could be made, path is /tmp itself, and removing that would delete
        // everyone's files.
        if (path != "/tmp") std::filesystem::remove_all(path);
    }
} temp_dir;

// A file that cannot be opened comes back as empty bytes, which the decoder then refuses, so the
// calling test fails at its decode check.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference signal: a 440 Hz sine on the left, the same at half level and inverted on
// the right, a tenth of a second at 22050 Hz.
constexpr int FRAMES = 2205;
// The peak of 0.6 stays clear of full scale, so coarse codecs have room to overshoot without
// clipping.
double left_at(int i) { return 0.6 * std::sin(2 * M_PI * 440 * i / 22050.0); }
double right_at(int i) { return -0.3 * std::sin(2 * M_PI * 440 * i / 22050.0); }

// The signal written by libsndfile in the given format.
Bytes encoded(int format, int channels) {
    // Every call writes the same path. That works because the bytes are read back before the
    // function returns.
    std::string path = temp_dir.path + "/clip.wav";
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves with empty bytes.
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    if (!f) return {};
    std::vector<double> frames;
    for (int i = 0; i < FRAMES; i++) {
        frames.push_back(left_at(i));
        if (channels == 2) frames.push_back(right_at(i));
    }
    // The count is in frames, not values: for stereo, 2205 frames take 4410 doubles from the
    // vector.
    sf_writef_double(f, frames.data(), FRAMES);
    // Closing completes the header and flushes the data, so it has to come before the file is
    // read.
    sf_close(f);
    return read_file(path);
}

// Decodes with stderr captured and returns what was logged, so tests can search the error text or
// print it on failure. The name passed to the decoder is the one the refusal test expects in the
// message; no such file is opened.
std::string decode_log(const Bytes& b, SoundPcm* pcm, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = sound_wav_decode(b.data(), b.size(), "wav/test.wav", pcm);
    return testing::internal::GetCapturedStderr();
}

TEST(SoundWav, DecodesEveryPlayedSampleFormatInEveryContainer) {
    // The tolerance follows the codec's precision: 8-bit samples and the companded A-law and
    // mu-law get 0.01 to 0.02, the ADPCM codecs 0.1, and the rest 0.0001.
    struct {
        int format;
        int channels;
        double tolerance;  // root-mean-square difference from the reference, of full scale
    } cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 0.01},     {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0.0001},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0.0001},   {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 0.0001},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 0.0001},   {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 0.0001},
        {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 0.0001},   {SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 0.02},
        {SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 0.02},       {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 0.1},
        {SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 0.1},    {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 0.0001},
        {SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, 0.0001},  {SF_FORMAT_WAVEX | SF_FORMAT_ULAW, 1, 0.02},
        {SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 0.0001},   {SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, 0.0001},
        {SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 1, 0.1},   {SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM, 1, 0.1},
    };
    for (const auto& c : cases) {
        Bytes file = encoded(c.format, c.channels);
        SoundPcm pcm;
        bool ok;
        std::string log = decode_log(file, &pcm, &ok);
        ASSERT_TRUE(ok) << std::hex << c.format << "\n" << log;
        EXPECT_EQ(pcm.rate, 22050);
        EXPECT_EQ(pcm.channels, c.channels);
        // Block codecs pad the last block; nothing else may add or lose frames.
        ASSERT_GE(pcm.samples.size(), (size_t)FRAMES) << std::hex << c.format;
        // The slack of 2048 frames leaves room for the padding of a block codec's last block.
        // Missing frames get no slack, as the loop below reads the first FRAMES samples.
        EXPECT_LE(pcm.samples.size(), (size_t)FRAMES + 2048) << std::hex << c.format;
        double squares = 0;
        for (int i = 0; i < FRAMES; i++) {
            // Stereo is expected as the mean of both sides. With peaks of 0.6 and -0.3 the mix
            // peaks at 0.15, so keeping the left channel alone or adding without halving would
            // miss the tolerance by far.
            double want = c.channels == 1 ? left_at(i) : (left_at(i) + right_at(i)) / 2;
            squares += std::pow(pcm.samples[i] / 32768.0 - want, 2);
        }
        EXPECT_LE(std::sqrt(squares / FRAMES), c.tolerance) << std::hex << c.format << " channels " << c.channels;
    }
}

TEST(SoundWav, AStereoFrameBecomesOneMonoSampleAtTheSameRate) {
    // Each frame is 4 bytes, two channels of 2. The last two frames sit at the ends of the 16-bit
    // range: 32767 + 32767 is 65534, so the sum needs a wider type before it is halved.
    Bytes file = riff({{"fmt ", fmt_body(1, 2, 11025, 4, 16)}, {"data", pcm16({100, 300, -3, 0, 32767, 32767, -32768, -32768})}});
    SoundPcm pcm;
    bool ok;
    decode_log(file, &pcm, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pcm.rate, 11025);
    // The pair -3 and 0 averages to -1.5 and must give -1, so halves are cut toward zero; a shift
    // would round down to -2.
    EXPECT_EQ(pcm.samples, (std::vector<int16_t>{200, -1, 32767, -32768}));
}

// Data is treated more leniently than other chunks: a length beyond the file, such as 100000 for 4
// bytes or the all-ones length of an unfinished stream, is cut to what is there. The 3-byte LIST
// checks that the reader steps over the pad byte, without which the next tag would be read one
// byte off.
TEST(SoundWav, SkipsOtherChunksAndCutsDataToTheFile) {
    struct {
        const char* name;
        Bytes file;
        std::vector<int16_t> samples;
    } cases[] = {
        {"fact and LIST chunks, odd length padded",
         riff({{"fact", {4, 0, 0, 0}}, {"LIST", {'a', 'b', 'c'}}, {"fmt ", fmt_body(1, 1, 8000, 2, 16)},
               {"data", pcm16({1, 2, 3})}}),
         {1, 2, 3}},
        {"data longer than the file", riff({{"fmt ", fmt_body(1, 1, 8000, 2, 16)}, {"data", pcm16({7, 8}), 100000}}), {7, 8}},
        {"data length left open", riff({{"fmt ", fmt_body(1, 1, 8000, 2, 16)}, {"data", pcm16({5}), 0xFFFFFFFF}}), {5}},
        // The last chunk ends at the file's last byte (its pad byte missing).
        {"a chunk ending at the last byte",
         riff({{"fmt ", fmt_body(1, 1, 8000, 2, 16)}, {"data", pcm16({4, 6})}, {"LIST", {'a', 'b', 'c'}, 3}}), {4, 6}},
    };
    for (const auto& c : cases) {
        SoundPcm pcm;
        bool ok;
        std::string log = decode_log(c.file, &pcm, &ok);
        ASSERT_TRUE(ok) << c.name << "\n" << log;
        EXPECT_EQ(pcm.samples, c.samples) << c.name;
    }
}

TEST(SoundWav, RefusesWhatItDoesNotPlayWithAnErrorLine) {
    const Bytes good_fmt = fmt_body(1, 1, 8000, 2, 16);
    const Bytes data = pcm16({1, 2, 3, 4});
    Bytes short_fmt = good_fmt;
    // Cuts off the last two bytes, the bit depth field, which leaves the 14 bytes named in the
    // expected error.
    short_fmt.resize(14);
    Bytes w64_short_chunk = encoded(SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1);
    // The memset below writes bytes 56 to 63, so the file must reach at least that far.
    ASSERT_GT(w64_short_chunk.size(), 64u);
    // A Wave64 file starts with a 40-byte header, then each chunk has a 16-byte id and an 8-byte
    // length. That length counts those 24 bytes too, so 0 is impossible, and a reader that trusted
    // it would not move forward.
    memset(&w64_short_chunk[40 + 16], 0, 8);  // the first chunk claims a length of 0
    // The reason is a piece of text that must appear in the log, so a file refused on other
    // grounds still fails the test. The one-byte cases fix the boundary: a final 3-byte LIST
    // declared as 4 is refused here, while the same chunk declared as 3 is accepted in the test
    // above.
    struct {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"empty", {}, "not a RIFF WAVE file"},
        {"too short for a header", Bytes{'R', 'I', 'F', 'F', 0, 0}, "not a RIFF WAVE file"},
        {"big-endian RIFX", [] {
             Bytes b = riff({{"fmt ", fmt_body(1, 1, 8000, 2, 16)}});
             // Turns the tag "RIFF" into "RIFX", the big-endian variant, and leaves the rest of
             // the file as it was.
             b[3] = 'X';
             return b;
         }(), "not a RIFF WAVE file"},
        {"AVI form", [] {
             Bytes b = riff({});
             // Bytes 8 to 11 hold the form type, so the outer tag stays valid and the form alone
             // causes the refusal.
             memcpy(&b[8], "AVI ", 4);
             return b;
         }(), "not a RIFF WAVE file"},
        {"chunk past the end", riff({{"LIST", {1, 2}, 5000}, {"fmt ", good_fmt}, {"data", data}}), "overruns the file"},
        {"format chunk past the end", riff({{"fmt ", good_fmt, 400}}), "overruns the file"},
        {"last chunk one byte past the end", riff({{"fmt ", good_fmt}, {"data", data}, {"LIST", {'a', 'b', 'c'}, 4}}),
         "chunk 'LIST' of 4 bytes overruns the file (3 bytes left)"},
        {"format chunk one byte past the end", riff({{"data", data}, {"fmt ", good_fmt, 17}}),
         "chunk 'fmt ' of 17 bytes overruns the file (16 bytes left)"},
        {"no data", riff({{"fmt ", good_fmt}}), "no data chunk"},
        {"no format", riff({{"data", data}}), "no format chunk"},
        {"short format", riff({{"fmt ", short_fmt}, {"data", data}}), "format chunk of 14 bytes"},
        {"no channels", riff({{"fmt ", fmt_body(1, 0, 8000, 2, 16)}, {"data", data}}), "0 channels"},
        {"three channels", riff({{"fmt ", fmt_body(1, 3, 8000, 6, 16)}, {"data", pcm16({1, 2, 3})}}), "3 channels"},
        {"rate 0", riff({{"fmt ", fmt_body(1, 1, 0, 2, 16)}, {"data", data}}), "sample rate 0"},
        {"block alignment 0", riff({{"fmt ", fmt_body(1, 1, 8000, 0, 16)}, {"data", data}}), "block alignment 0"},
        {"bit depth 0", riff({{"fmt ", fmt_body(1, 1, 8000, 2, 0)}, {"data", data}}), "bit depth 0"},
        {"G.721 ADPCM", encoded(SF_FORMAT_WAV | SF_FORMAT_G721_32, 1), "is not played"},
        {"MPEG layer 3 tag", riff({{"fmt ", fmt_body(0x55, 1, 8000, 1, 0 + 16)}, {"data", data}}), "Could not load sound"},
        {"empty data", riff({{"fmt ", good_fmt}, {"data", {}}}), "Could not load sound"},
        {"64-bit chunk shorter than its header", w64_short_chunk, "shorter than its own header"},
    };
    for (const auto& c : cases) {
        SoundPcm pcm;
        bool ok;
        std::string log = decode_log(c.file, &pcm, &ok);
        EXPECT_FALSE(ok) << c.name;
        // A refused file must leave no samples behind, even when the fault lies after data that
        // could have been read.
        EXPECT_TRUE(pcm.samples.empty()) << c.name;
        EXPECT_NE(log.find("ERROR"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find("Could not load sound wav/test.wav"), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
    }
}

// What a listener hears of a clip, measured on its samples.
struct Character {
    double seconds, peak;   // peak of full scale
    double early;           // share of the energy in the first 60 ms
    double late;            // share of the energy after 0.5 s
    double crossings;       // zero crossings per sample: high for noise, low for a rumble
};

// Measures a clip in one pass over its samples. It needs a rate above 0 and at least one sample
// that is not 0, because the shares are divided by the total energy.
Character character(const SoundPcm& pcm) {
    Character c = {(double)pcm.samples.size() / pcm.rate, 0, 0, 0, 0};
    double total = 0, early = 0, late = 0;
    int crossings = 0;
    for (size_t i = 0; i < pcm.samples.size(); i++) {
        double s = pcm.samples[i] / 32768.0, e = s * s;
        c.peak = std::fmax(c.peak, std::fabs(s));
        total += e;
        // The limits are turned into sample numbers by the clip's own rate. At 22050 Hz the early
        // part ends near sample 1323 and the late part begins after 11025; what lies between
        // counts toward the total alone.
        if (i < (size_t)(0.06 * pcm.rate)) early += e;
        if (i > (size_t)(0.5 * pcm.rate)) late += e;
        // A crossing is a change of sign between neighbours, with 0 counted as positive. The first
        // sample has no neighbour before it and is skipped.
        if (i > 0 && (pcm.samples[i - 1] < 0) != (pcm.samples[i] < 0)) crossings++;
    }
    c.early = early / total;
    c.late = late / total;
    c.crossings = (double)crossings / pcm.samples.size();
    return c;
}

TEST(SoundWav, EveryGeneratedClipReadsBackAsWhatItIs) {
    // The clips are read from the directory named by this variable, so the test needs it set and
    // the generated files in place.
    const char* run = getenv("CW_RUN_DIR");
    ASSERT_TRUE(run);
    // Indexed by clip number, as sound_clip_table is. The first loop fills every entry, and any
    // clip that fails to decode ends the test, so the comparisons below do not read unmeasured
    // values.
    Character of[SOUND_CLIP_COUNT];
    for (int i = 0; i < SOUND_CLIP_COUNT; i++) {
        Bytes file = read_file(std::string(run) + "/" + sound_clip_table[i].file);
        SoundPcm pcm;
        bool ok;
        std::string log = decode_log(file, &pcm, &ok);
        ASSERT_TRUE(ok) << sound_clip_table[i].file << "\n" << log;
        EXPECT_EQ(pcm.channels, 1) << sound_clip_table[i].file;
        EXPECT_EQ(pcm.rate, 22050) << sound_clip_table[i].file;
        of[i] = character(pcm);
        EXPECT_GT(of[i].peak, 0.2) << sound_clip_table[i].file;
        EXPECT_LT(of[i].seconds, 2.5) << sound_clip_table[i].file;
    }
    // Shots: short loud noise bursts that die away fast.
    for (int shot : {SOUND_SEMISHOOT, SOUND_SMGSHOOT, SOUND_SHOTGUNSHOOT}) {
        EXPECT_GT(of[shot].peak, 0.9) << shot;
        EXPECT_LE(of[shot].seconds, 0.6) << shot;
        EXPECT_GT(of[shot].early, 0.6) << shot;
        EXPECT_GT(of[shot].crossings, 0.1) << shot;
    }
    // Footsteps: soft low thuds.
    for (int step = SOUND_FOOTSTEP1; step <= SOUND_FOOTSTEP4; step++) {
        // Measured against a shot instead of a fixed level, so the balance between the clips is
        // what is checked.
        EXPECT_LT(of[step].peak, of[SOUND_SEMISHOOT].peak / 2) << step;
        EXPECT_LE(of[step].seconds, 0.2) << step;
        EXPECT_LT(of[step].crossings, 0.03) << step;
    }
    // Explosions: long low rumbles.
    for (int boom : {SOUND_EXPLODE, SOUND_WATEREXPLODE}) {
        EXPECT_GE(of[boom].seconds, 1.5) << boom;
        // A rumble must still carry over a tenth of its energy after half a second, where a short
        // burst would have died away.
        EXPECT_GT(of[boom].late, 0.1) << boom;
        EXPECT_LT(of[boom].crossings, of[SOUND_SEMISHOOT].crossings / 2) << boom;
    }
    // The horn: one steady tone (233 Hz crosses zero twice a period) held for over a second.
    EXPECT_GE(of[SOUND_HORN].seconds, 1.0);
    // 2 * 233 / 22050 is about 0.0211 crossings per sample. The margin of 0.002 allows the pitch
    // to be off by about 22 Hz.
    EXPECT_NEAR(of[SOUND_HORN].crossings, 2 * 233 / 22050.0, 0.002);
    // A steady tone spreads its energy evenly, so a clip of one second has about half of it after
    // 0.5 s. A share above 0.4 rules out a horn that fades early.
    EXPECT_GT(of[SOUND_HORN].late, 0.4);
}

}  // namespace
