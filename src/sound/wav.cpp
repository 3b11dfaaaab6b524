// The container is walked here so that no chunk can reach past the bytes that are there;
// the sample decoding is libsndfile's, reading only from the checked copy in memory.
#include "sound/wav.h"

#include <sndfile.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace {

// A RIFF chunk is a 4-byte name and a 32-bit length of the body, padded to 2 bytes; a
// 64-bit container chunk is a 16-byte GUID and a 64-bit length that counts its own header,
// padded to 8 bytes.
struct Container {
    uint8_t magic[16];
    size_t magic_len;
    size_t form_at;  // where the form identifier follows the outer length
    uint8_t form[16];
    size_t id_len, size_len;
    bool size_counts_header;
    size_t align;
    uint8_t fmt_id[16], data_id[16];
};

const Container RIFF = {
    {'R', 'I', 'F', 'F'}, 4, 8, {'W', 'A', 'V', 'E'}, 4, 4, false, 2, {'f', 'm', 't', ' '}, {'d', 'a', 't', 'a'},
};
// GUIDs as they lie in the file (first three fields little-endian).
const Container W64 = {
    {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00},
    16,
    24,
    {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A},
    16,
    8,
    true,
    8,
    {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A},
    {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A},
};

uint64_t read_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void write_le(uint8_t* p, size_t n, uint64_t v) {
    for (size_t i = 0; i < n; i++, v >>= 8) p[i] = (uint8_t)v;
}

bool refuse(const char* name, const char* why, ...) {
    char text[160];
    va_list args;
    va_start(args, why);
    vsnprintf(text, sizeof text, why, args);
    va_end(args);
    log_error("Could not load sound %s: %s", name, text);
    return false;
}

// The first four bytes of a chunk name, printable.
void chunk_name(const uint8_t* id, char out[5]) {
    for (int i = 0; i < 4; i++) out[i] = id[i] >= 32 && id[i] < 127 ? (char)id[i] : '?';
    out[4] = 0;
}

// Checks the chunk layout of `file` (a private copy) and cuts an overlong data chunk to
// the file in place. Sets *fmt to the body of the first format chunk.
bool check_chunks(std::vector<uint8_t>& file, const Container& c, const char* name, const uint8_t** fmt,
                  size_t* fmt_len) {
    const size_t size = file.size();
    const size_t header = c.id_len + c.size_len;
    bool have_data = false;
    *fmt = nullptr;
    for (size_t at = c.form_at + c.id_len; size - at >= header;) {
        uint8_t* id = file.data() + at;
        uint64_t body = read_le(id + c.id_len, c.size_len);
        char shown[5];
        chunk_name(id, shown);
        if (c.size_counts_header) {
            if (body < header) return refuse(name, "chunk '%s' is shorter than its own header", shown);
            body -= header;
        }
        const size_t left = size - at - header;
        const bool is_data = !memcmp(id, c.data_id, c.id_len);
        if (body > left) {
            if (!is_data)
                return refuse(name, "chunk '%s' of %llu bytes overruns the file (%zu bytes left)", shown,
                              (unsigned long long)body, left);
            // Writers that stream often leave the data length open: play what is there.
            body = left;
            write_le(id + c.id_len, c.size_len, body + (c.size_counts_header ? header : 0));
        }
        if (is_data) have_data = true;
        if (!*fmt && !memcmp(id, c.fmt_id, c.id_len)) {
            *fmt = id + header;
            *fmt_len = (size_t)body;
        }
        at += header + (size_t)body;
        const size_t pad = (c.align - (size_t)body % c.align) % c.align;
        if (size - at < pad) break;
        at += pad;
    }
    if (!*fmt) return refuse(name, "no format chunk");
    if (!have_data) return refuse(name, "no data chunk");
    return true;
}

bool check_format(const uint8_t* fmt, size_t len, const char* name) {
    if (len < 16) return refuse(name, "format chunk of %zu bytes (16 needed)", len);
    const unsigned channels = (unsigned)read_le(fmt + 2, 2);
    const uint64_t rate = read_le(fmt + 4, 4);
    const unsigned align = (unsigned)read_le(fmt + 12, 2), bits = (unsigned)read_le(fmt + 14, 2);
    if (channels < 1 || channels > 2) return refuse(name, "%u channels (1 or 2 are played)", channels);
    if (rate == 0 || rate > INT_MAX) return refuse(name, "sample rate %llu", (unsigned long long)rate);
    if (align == 0) return refuse(name, "block alignment 0");
    if (bits == 0) return refuse(name, "bit depth 0");
    return true;
}

// libsndfile reads the checked copy through these; nothing is read past its end.
struct Memory {
    const uint8_t* bytes;
    sf_count_t size, pos;
};

sf_count_t mem_length(void* user) { return ((Memory*)user)->size; }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    Memory* m = (Memory*)user;
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    if (offset < -base || offset > m->size - base) return -1;
    return m->pos = base + offset;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    Memory* m = (Memory*)user;
    if (count < 0) return 0;
    sf_count_t n = count < m->size - m->pos ? count : m->size - m->pos;
    memcpy(ptr, m->bytes + m->pos, (size_t)n);
    m->pos += n;
    return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return ((Memory*)user)->pos; }

bool sample_format_played(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_W64) return false;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_IMA_ADPCM: return true;
        default: return false;
    }
}

// Full scale is -1..1; beyond it clips, and what is not a number is silence.
int16_t to_16(float f) {
    if (!(f > -1.0f)) return f < 0 ? -32767 : 0;
    return (int16_t)std::lrint((f < 1.0f ? f : 1.0f) * 32767.0f);
}

bool decode(const std::vector<uint8_t>& file, const char* name, SoundPcm* out) {
    Memory mem = {file.data(), (sf_count_t)file.size(), 0};
    SF_VIRTUAL_IO io = {mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info = {};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (!sf) return refuse(name, "%s", sf_strerror(nullptr));
    bool ok = false;
    if (!sample_format_played(info.format)) {
        refuse(name, "sample format 0x%x is not played", info.format);
    } else if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0) {
        refuse(name, "%d channels at %d Hz", info.channels, info.samplerate);
    } else {
        const int sub = info.format & SF_FORMAT_SUBMASK;
        const bool real = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        const int channels = info.channels;
        // No sample format holds more than two frames in a byte: a decoder that gives more
        // is not believed.
        const size_t most = 2 * file.size() + 64;
        out->samples.reserve(info.frames > 0 && (size_t)info.frames < most ? (size_t)info.frames : 0);
        int16_t frames[1024 * 2];
        float reals[1024 * 2];
        for (sf_count_t got; out->samples.size() < most;) {
            // libsndfile hands floating-point samples to a short reader unscaled.
            got = real ? sf_readf_float(sf, reals, 1024) : sf_readf_short(sf, frames, 1024);
            if (got <= 0) break;
            if (real)
                for (sf_count_t i = 0; i < got * channels; i++) frames[i] = to_16(reals[i]);
            const size_t at = out->samples.size();
            out->samples.resize(at + (size_t)got);
            int16_t* mono = out->samples.data() + at;
            for (sf_count_t i = 0; i < got; i++)
                mono[i] = channels == 1 ? frames[i] : (int16_t)((frames[2 * i] + frames[2 * i + 1]) / 2);
        }
        out->rate = info.samplerate;
        out->channels = channels;
        ok = !out->samples.empty() || refuse(name, "no samples");
    }
    sf_close(sf);
    return ok;
}

}  // namespace

bool sound_wav_decode(const uint8_t* bytes, size_t size, const char* name, SoundPcm* out) {
    *out = SoundPcm{};
    const Container* c = nullptr;
    for (const Container* k : {&RIFF, &W64}) {
        if (size >= k->form_at + k->id_len && !memcmp(bytes, k->magic, k->magic_len) &&
            !memcmp(bytes + k->form_at, k->form, k->id_len))
            c = k;
    }
    if (!c) return refuse(name, "not a RIFF WAVE file");
    std::vector<uint8_t> file(bytes, bytes + size);
    const uint8_t* fmt;
    size_t fmt_len = 0;
    if (!check_chunks(file, *c, name, &fmt, &fmt_len) || !check_format(fmt, fmt_len, name)) return false;
    if (!decode(file, name, out)) {
        *out = SoundPcm{};
        return false;
    }
    return true;
}
