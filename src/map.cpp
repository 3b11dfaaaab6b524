/*
 * Keeps a voxel map as one solid bit per voxel, plus a colour for the voxels that touch air, held
 * in arrays sorted by key, one per 16 x 16 chunk of columns. Loading starts from an all-solid
 * bitmap, carves out the air span by span and collects the colours; writing walks bitmap and
 * colours together to rebuild the spans. Edits change the bit first and then bring the colour
 * entries of the voxel and its six neighbours into line, x and y wrapping round the map. Functions
 * that take a map_store take no lock, so their caller must hold one when the store is shared;
 * those that work on g_map by name lock it themselves. Snapshots carry copied data, so they can be
 * read after the lock is released.
 */
#include "map.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "colour.h"
#include "file.h"
#include "log.h"

// Starts empty with width 0, which map_is_solid answers as solid everywhere, until map_init or a
// load fills it.
map_store g_map;
// Not recursive: a thread that holds it in either mode must not call map_edit_block,
// map_save_file, map_is_solid_clipped or another function here that locks g_map.
std::shared_mutex map_lock;
// Called by map_edit_block after the write lock is released, with the map's own x, y and z; null
// means nobody listens.
void (*map_on_block_changed)(int x, int y, int z) = nullptr;
// Raised by map_replace and map_swap once the lock is free, so a handler may lock the map itself.
event<> map_replaced;
event<int, int, int, uint32_t> map_block_set;
event<int, int, int> map_block_removed;

void map_lock_read() { map_lock.lock_shared(); }
void map_unlock_read() { map_lock.unlock_shared(); }
void map_lock_write() { map_lock.lock(); }
void map_unlock_write() { map_lock.unlock(); }

namespace {

// Starting room for each chunk of a map made without data: two entries for each of a full chunk's
// 256 columns. Loaded maps size their arrays exactly instead.
constexpr uint32_t INITIAL_CHUNK_CAPACITY = 512;

// z runs fastest, so a column is one unbroken run of bits and spans can be cleared a word at a
// time. With width 512 and depth 64, voxel (1, 2, 3) is bit 3 + 64 * (1 + 512 * 2) = 65603. The
// size_t casts keep the product from wrapping at 32 bits.
size_t bit_index(const map_store* m, uint32_t x, uint32_t y, uint32_t z) {
    return z + (size_t)m->depth * (x + (size_t)m->width * y);
}

bool bit_get(const map_store* m, size_t i) { return (m->geometry[i >> 5] >> (i & 31)) & 1; }
void bit_set(map_store* m, size_t i) { m->geometry[i >> 5] |= 1u << (i & 31); }
void bit_clear(map_store* m, size_t i) { m->geometry[i >> 5] &= ~(1u << (i & 31)); }

// Applies `set` (or clear) to bits [start, start + count) a word at a time.
void bits_range(uint32_t* words, size_t start, size_t count, bool set) {
    while (count > 0) {
        const unsigned shift = start & 31;
        // Takes what is left of the current word, or less. For start 30 and count 5 the first pass
        // covers bits 30 and 31 of word 0, the second bits 0 to 2 of word 1.
        const unsigned n = count < 32 - shift ? (unsigned)count : 32 - shift;
        // A full word is its own case because shifting a 32-bit value by 32 is undefined.
        const uint32_t mask = (n == 32 ? ~0u : ((1u << n) - 1)) << shift;
        if (set)
            words[start >> 5] |= mask;
        else
            words[start >> 5] &= ~mask;
        start += n;
        count -= n;
    }
}
// Most air ranges of a column fit in two words: one mask then.
inline __attribute__((always_inline)) void bits_clear_range(uint32_t* words, size_t start, size_t count) {
    const unsigned shift = start & 31;
    // The 64-bit mask holds the range only while shift + count stays within 64; longer ranges take
    // the loop, and an empty one falls through it untouched.
    if (count == 0 || shift + count > 64) return bits_range(words, start, count, false);
    const uint64_t mask = (count == 64 ? ~0ull : (1ull << count) - 1) << shift;
    words[start >> 5] &= ~(uint32_t)mask;
    // The second word is touched only when the range reaches it, since for the last word of the
    // bitmap there is none to touch.
    if (mask >> 32) words[(start >> 5) + 1] &= ~(uint32_t)(mask >> 32);
}
void bits_set_range(uint32_t* words, size_t start, size_t count) { bits_range(words, start, count, true); }

// 32 bits starting at bit `start`; bits past `total` read as 0.
uint32_t bits_get32(const uint32_t* words, size_t total, size_t start) {
    if (start >= total) return 0;
    size_t w = start >> 5;
    unsigned s = start & 31;
    uint64_t v = words[w];
    // The next word is needed only when the start is not word-aligned, and is read only if it lies
    // inside the bitmap.
    if (s && (w + 1) * 32 < total) v |= (uint64_t)words[w + 1] << 32;
    uint32_t r = (uint32_t)(v >> s);
    size_t avail = total - start;
    if (avail < 32) r &= (1u << avail) - 1;
    return r;
}

// Euclidean modulo: the same as the unsigned modulo for power-of-two sizes, and right
// for the small odd-sized maps of tests.
uint32_t wrap(int v, uint32_t size) {
    // The cast keeps the division signed; with an unsigned size, v would be converted first.
    // wrap(-1, 512) gives -1 here and 511 after the correction.
    int r = v % (int)size;
    return (uint32_t)(r < 0 ? r + (int)size : r);
}

// Above the map is air and below it is solid, so a top voxel counts as exposed and the underside
// of the bottom layer does not. x and y must already be wrapped.
bool solid_at(const map_store* m, uint32_t x, uint32_t y, int z) {
    if (z < 0) return false;
    if ((uint32_t)z >= m->depth) return true;
    return bit_get(m, bit_index(m, x, y, (uint32_t)z));
}

// In-map voxel with wrapped x, y: solid and at least one neighbour air.
bool is_surface(const map_store* m, uint32_t x, uint32_t y, uint32_t z) {
    if (!bit_get(m, bit_index(m, x, y, z))) return false;
    if (z == 0) return true;
    uint32_t w = m->width, h = m->height;
    // Adding w - 1 instead of subtracting 1 keeps the unsigned coordinate from going below zero at
    // x = 0; the same holds for y.
    return !solid_at(m, x, y, (int)z - 1) || !solid_at(m, x, y, (int)z + 1) ||
           !solid_at(m, (x + 1) % w, y, (int)z) || !solid_at(m, (x + w - 1) % w, y, (int)z) ||
           !solid_at(m, x, (y + 1) % h, (int)z) || !solid_at(m, x, (y + h - 1) % h, (int)z);
}

// Chunks are 16 columns wide each way, so the shift by 4 divides by 16; column (35, 20) lies in
// chunk (2, 1).
map_chunk* chunk_of(const map_store* m, uint32_t x, uint32_t y) {
    return &m->chunks[(y >> 4) * m->chunks_x + (x >> 4)];
}

// Index of the first entry with key >= key.
uint32_t find_entry(const map_chunk* c, uint32_t key) {
    const map_entry* e =
        std::lower_bound(c->entries, c->entries + c->count, key,
                         [](const map_entry& a, uint32_t k) { return a.key < k; });
    return (uint32_t)(e - c->entries);
}

// Grows by doubling and never shrinks: asking for 513 with room for 512 gives 1024. A capacity of
// 0 with null entries is valid, as map_copy leaves for empty chunks; the doubling then starts at 1
// and realloc acts as malloc.
void chunk_reserve(map_chunk* c, uint32_t capacity) {
    if (capacity <= c->capacity) return;
    uint32_t cap = c->capacity ? c->capacity : 1;
    while (cap < capacity) cap *= 2;
    c->entries = (map_entry*)realloc(c->entries, cap * sizeof(map_entry));
    CHECK_ALLOCATION_ERROR(c->entries);
    c->capacity = cap;
}

// Does no search, so keys must arrive in ascending order or later binary searches miss entries.
void chunk_append(map_chunk* c, uint32_t key, uint32_t color) {
    chunk_reserve(c, c->count + 1);
    c->entries[c->count++] = {key, color};
}

void set_color(map_store* m, uint32_t x, uint32_t y, uint32_t z, uint32_t color) {
    // A solid voxel with no air beside it gets no entry; its colour is dropped, and it takes the
    // default one if a later removal uncovers it.
    if (bit_get(m, bit_index(m, x, y, z)) && !is_surface(m, x, y, z)) return;
    map_chunk* c = chunk_of(m, x, y);
    uint32_t key = map_key((int)x, (int)y, (int)z);
    uint32_t i = find_entry(c, key);
    if (i < c->count && c->entries[i].key == key) {
        c->entries[i].color = color;
        return;
    }
    chunk_reserve(c, c->count + 1);
    // Shifts the tail up by one to open the slot that keeps the keys sorted.
    memmove(c->entries + i + 1, c->entries + i, (c->count - i) * sizeof(map_entry));
    c->entries[i] = {key, color};
    c->count++;
}

// Having no entry is normal, as buried voxels have none, and leaves the chunk as it was.
void remove_entry(map_store* m, uint32_t x, uint32_t y, uint32_t z) {
    map_chunk* c = chunk_of(m, x, y);
    uint32_t key = map_key((int)x, (int)y, (int)z);
    uint32_t i = find_entry(c, key);
    if (i >= c->count || c->entries[i].key != key) return;
    memmove(c->entries + i, c->entries + i + 1, (c->count - i - 1) * sizeof(map_entry));
    c->count--;
    // Halves only at a quarter full, so adding and removing around one size does not reallocate
    // each time: 512 slots become 256 when the count falls to 128. The capacity stays at least 1,
    // because realloc to size 0 may return null and would be taken for a failed allocation.
    if (c->capacity >= 4 * c->count && c->capacity > 1) {
        uint32_t cap = c->capacity / 2;
        map_entry* e = (map_entry*)realloc(c->entries, cap * sizeof(map_entry));
        CHECK_ALLOCATION_ERROR(e);
        c->entries = e;
        c->capacity = cap;
    }
}

// The pointer leads into the chunk's array, so it holds only until the next edit of that chunk
// moves or reallocates the entries.
const map_entry* find_color(const map_store* m, uint32_t x, uint32_t y, uint32_t z) {
    const map_chunk* c = chunk_of(m, x, y);
    uint32_t key = map_key((int)x, (int)y, (int)z);
    uint32_t i = find_entry(c, key);
    return i < c->count && c->entries[i].key == key ? &c->entries[i] : nullptr;
}

// The signs are tested before the casts, which would turn a negative coordinate into a huge one.
// Here x and y do not wrap.
bool in_map(const map_store* m, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && (uint32_t)x < m->width && (uint32_t)y < m->height &&
           (uint32_t)z < m->depth;
}

// Neighbour offsets in the order the edit rules visit them: y+1, y-1, x+1, x-1, below, above.
constexpr int NEIGHBOURS[6][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};

// Lowest byte first whatever the machine's byte order: 10 20 30 7F in hex becomes 0x7F302010.
uint32_t read_color(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Walks the spans of one column starting at *pos, checking every length and field before
// it reads; on a fault returns a reason and leaves the column half stored for the caller to
// roll back. Air is cleared in the geometry; colours are written from *next on in key order.
// The caller guarantees room: every colour takes 4 bytes of the data, so length / 4 entries
// hold any column.
const char* read_column(map_store* m, uint32_t x, uint32_t y, const uint8_t* data, size_t length,
                        size_t* pos, map_entry** next) {
    const uint32_t depth = m->depth;
    const size_t base = bit_index(m, x, y, 0);
    const uint32_t key = map_key((int)x, (int)y, 0);
    map_entry* out = *next;
    auto colors = [&](uint32_t z, const uint8_t* bytes, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) *out++ = {key + z + i, read_color(bytes + 4 * i)};
    };
    size_t p = *pos;
    for (;;) {
        // p never passes length, because each advance below is checked first; the subtraction
        // therefore cannot wrap.
        if (length - p < 4) return "data ends inside a column";
        // n is the span's length in 4-byte words with its header, 0 for the column's last span; s
        // is the first z of the top colours, a the first z of the air above them.
        const uint32_t n = data[p], s = data[p + 1], a = data[p + 3];
        // E = S - 1 marks an empty top run; for S = 0 the byte holds 255. The writer
        // emits that for a column solid from the top without a colour there.
        const int e = (s == 0 && data[p + 2] == 255) ? -1 : data[p + 2];
        // Guarantees a <= s <= e + 1 <= depth, which the subtractions and the bit ranges below
        // depend on.
        if (a > s || s > depth || e >= (int)depth || e + 1 < (int)s)
            return "span fields outside the column";
        // The top run covers s to e inclusive: s = 10 and e = 12 give 3 colours. An empty run has
        // e = s - 1.
        const uint32_t top = (uint32_t)(e + 1) - s;
        // The last span has no length of its own, so its size follows from the top run; everything
        // under that run stays solid down to the floor.
        if (n == 0) {
            if ((length - p) / 4 < top + 1) return "data ends inside a column";
            bits_clear_range(m->geometry, base + a, s - a);
            colors(s, data + p + 4, top);
            *pos = p + 4 * (top + 1);
            *next = out;
            return nullptr;
        }
        if (n - 1 < top) return "span shorter than its colours";
        // One word more than the span itself, because the next span's header is read below to
        // learn where this solid run ends.
        if ((length - p) / 4 < (size_t)n + 1) return "data ends inside a column";
        // The colours left after the top run belong to the underside of the same solid run and end
        // just above the next air. With n = 6, s = 10, e = 12 and a next air start of 20, two
        // remain, for z = 18 and 19.
        const uint32_t k = n - 1 - top;
        const uint32_t next_a = data[p + 4 * n + 3];
        if (next_a > depth) return "next span starts below the column";
        // Together with the bottom check below this makes the keys of a column strictly ascending,
        // the order the entry arrays need.
        if ((int)next_a < e + 1) return "next span's air overlaps this span's colours";
        // Bottom colours reaching above the top layer are dropped, as real files expect.
        const bool bottom = next_a >= k;
        if (bottom && (int)(next_a - k) < e + 1) return "bottom colours overlap the top colours";
        bits_clear_range(m->geometry, base + a, s - a);
        colors(s, data + p + 4, top);
        if (bottom) colors(next_a - k, data + p + 4 + 4 * top, k);
        p += 4 * (size_t)n;
    }
}

// Moves the entries of one chunk row, in reading order (row, column, top to bottom), into
// the row's chunks, whose counts already say how many each gets. Each chunk's share of that
// order is sorted by key, and its array is allocated once, at its size: a load touches no
// more memory than the map holds (edits grow the arrays by doubling as before).
void store_chunk_row(map_store* m, uint32_t cy, const map_entry* entries, size_t count) {
    map_chunk* row = &m->chunks[(size_t)cy * m->chunks_x];
    for (uint32_t cx = 0; cx < m->chunks_x; cx++) {
        map_chunk* c = &row[cx];
        // At least one slot, since malloc(0) may return null and would be taken for a failed
        // allocation.
        c->capacity = std::max(c->count, 1u);
        c->entries = (map_entry*)malloc(c->capacity * sizeof(map_entry));
        CHECK_ALLOCATION_ERROR(c->entries);
        // The count has served as the size; from here it is the write position and ends at the
        // same value.
        c->count = 0;
    }
    for (size_t i = 0; i < count; i++) {
        map_chunk* c = &row[map_key_x(entries[i].key) >> 4];
        c->entries[c->count++] = entries[i];
    }
}

// Opposite edges are neighbours, so a solid edge voxel facing air across the seam is a surface
// voxel even when the data gives it no colour. Such voxels get the default colour; those that have
// an entry keep it.
void wrap_fixup(map_store* m) {
    const uint32_t w = m->width, h = m->height;
    for (uint32_t z = 0; z < m->depth; z++) {
        for (uint32_t x = 0; x < w; x++) {
            bool top_air = !bit_get(m, bit_index(m, x, h - 1, z));
            bool first_air = !bit_get(m, bit_index(m, x, 0, z));
            if (top_air && !first_air && !find_color(m, x, 0, z))
                set_color(m, x, 0, z, MAP_DEFAULT_COLOR);
            else if (first_air && !top_air && !find_color(m, x, h - 1, z))
                set_color(m, x, h - 1, z, MAP_DEFAULT_COLOR);
        }
        for (uint32_t y = 0; y < h; y++) {
            bool last_air = !bit_get(m, bit_index(m, w - 1, y, z));
            bool first_air = !bit_get(m, bit_index(m, 0, y, z));
            if (last_air && !first_air && !find_color(m, 0, y, z))
                set_color(m, 0, y, z, MAP_DEFAULT_COLOR);
            else if (first_air && !last_air && !find_color(m, w - 1, y, z))
                set_color(m, w - 1, y, z, MAP_DEFAULT_COLOR);
        }
    }
}

// Reads the columns (y-major, then x), one chunk row at a time through a scratch array
// that the next row reuses, so only the final entry arrays take fresh memory.
bool read_vxl(map_store* m, const uint8_t* data, size_t length) {
    // The extra entry keeps the size above zero when length is less than 4.
    map_entry* scratch = (map_entry*)malloc((length / 4 + 1) * sizeof(map_entry));
    CHECK_ALLOCATION_ERROR(scratch);
    size_t pos = 0;
    bool ok = true;
    uint32_t cy = 0;
    for (; cy < m->chunks_y && ok; cy++) {
        map_entry* next = scratch;
        for (uint32_t y = cy * 16; y < std::min(m->height, cy * 16 + 16) && ok; y++)
            for (uint32_t x = 0; x < m->width; x++) {
                map_entry* column = next;
                const char* fault = read_column(m, x, y, data, length, &pos, &next);
                if (fault) {
                    // The faulty column goes back to solid and uncoloured like every later one.
                    next = column;
                    bits_set_range(m->geometry, bit_index(m, x, y, 0), m->depth);
                    // pos still marks the start of the faulty column, because read_column moves it
                    // only on success.
                    log_warn("map data rejected in column (%u, %u) starting at byte %zu: %s; the rest of the "
                             "map stays solid",
                             x, y, pos, fault);
                    ok = false;
                    break;
                }
                // Counted per chunk while reading, so store_chunk_row can allocate each array once
                // at its final size.
                m->chunks[cy * m->chunks_x + (x >> 4)].count += (uint32_t)(next - column);
            }
        store_chunk_row(m, cy, scratch, (size_t)(next - scratch));
    }
    free(scratch);
    // Rows that were not reached still get their arrays, with no entries. The loop above has
    // already stored the row with the faulty column and stepped past it.
    for (; cy < m->chunks_y; cy++) store_chunk_row(m, cy, nullptr, 0);
    if (ok) wrap_fixup(m);
    if (ok && pos < length) log_warn("map data: %zu bytes after the last column are ignored", length - pos);
    return ok;
}

// Appends a span header and its colours (B, G, R, 0x7F each).
void put_span(std::vector<uint8_t>* out, uint32_t n, uint32_t s, uint32_t e, uint32_t a,
              const map_entry* top, uint32_t top_count, const map_entry* bottom, uint32_t bottom_count) {
    size_t at = out->size();
    out->resize(at + 4 + 4 * (size_t)(top_count + bottom_count));
    // Taken after the resize, which may move the buffer.
    uint8_t* p = out->data() + at;
    p[0] = (uint8_t)n;
    p[1] = (uint8_t)s;
    p[2] = (uint8_t)e;
    p[3] = (uint8_t)a;
    p += 4;
    auto colours = [&p](const map_entry* run, uint32_t count) {
        for (uint32_t j = 0; j < count; j++, p += 4) {
            const uint32_t c = run[j].color;
            p[0] = (uint8_t)c;
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
            // Written in place of whatever the stored colour holds in its top byte.
            p[3] = 0x7F;
        }
    };
    colours(top, top_count);
    colours(bottom, bottom_count);
}

// Writes column (x, y) whose entries start at *next in its chunk; leaves *next after them.
void write_column(const map_store* m, uint32_t x, uint32_t y, uint32_t* next, std::vector<uint8_t>* out) {
    const map_chunk* c = chunk_of(m, x, y);
    const map_entry* e = c->entries;
    // The low 8 bits of a key are z, so dropping them leaves a number shared by the whole column.
    const uint32_t column = map_key((int)x, (int)y, 0) >> 8;
    const uint32_t first = *next;
    uint32_t last = first;
    while (last < c->count && e[last].key >> 8 == column) last++;
    *next = last;
    const uint32_t depth = m->depth;
    const size_t base = bit_index(m, x, y, 0);
    auto solid = [&](uint32_t z) { return bit_get(m, base + z); };
    // Length of the run of entries at consecutive z starting at entry i.
    auto run = [&](uint32_t i) {
        uint32_t j = i;
        while (j + 1 < last && map_key_z(e[j + 1].key) == map_key_z(e[j].key) + 1) j++;
        return j - i + 1;
    };
    uint32_t i = first;
    uint32_t a = 0;
    for (;;) {
        uint32_t s;
        // If a is already solid the span has no air, which happens when the colours before it
        // ended inside solid ground. Otherwise the next entry marks the ground under the air, and
        // with no entry left the air reaches the floor.
        if (a < depth && solid(a))
            s = a;
        else
            s = i < last ? (uint32_t)map_key_z(e[i].key) : depth;
        // Zero when the solid run starts without a colour; the span then has an empty top.
        uint32_t top = (i < last && (uint32_t)map_key_z(e[i].key) == s) ? run(i) : 0;
        uint32_t top_first = i;
        i += top;
        uint32_t end = s + top;
        // For a span at z = 0 without top colours this wraps, and its low byte is 255, which
        // read_column takes as -1.
        uint32_t ee = end - 1;
        // Nothing more needs a span once the colours reach the floor, or when only uncoloured
        // solid follows: the reader treats all below the last span as solid.
        if (end >= depth || (solid(end) && i >= last)) {
            put_span(out, 0, s, ee, a, e + top_first, top, nullptr, 0);
            return;
        }
        uint32_t bottom = 0, next_a;
        if (!solid(end)) {
            next_a = end;
        } else {
            uint32_t f = (uint32_t)map_key_z(e[i].key);
            uint32_t r = run(i);
            // A coloured run that stops above the floor becomes this span's bottom colours. One
            // that reaches the floor has no air after it to anchor it, so it becomes the top run
            // of a last span with no air. With depth 64, a solid run from 10 down and colours at
            // 10 and 63, the spans are n = 2, s = 10, e = 10, a = 0 and then n = 0, s = e = a =
            // 63.
            if (f + r < depth) {
                bottom = r;
                next_a = f + r;
            } else {
                next_a = f;
            }
        }
        put_span(out, 1 + top + bottom, s, ee, a, e + top_first, top, e + i, bottom);
        i += bottom;
        a = next_a;
    }
}

}  // namespace

// Overwrites *m without freeing it, so a store in use must go through map_free first. Null data
// makes an empty map with a solid bottom layer. False means either a refused size, which leaves
// the store empty, or faulty data, which leaves a usable map that is solid from the faulty column
// on.
bool map_create(map_store* m, int width, int height, int depth, const uint8_t* data, size_t length) {
    *m = map_store{};
    if (width < 1 || height < 1 || depth < 1 || width > MAP_MAX_SIDE || height > MAP_MAX_SIDE ||
        depth > MAP_MAX_DEPTH) {
        log_warn("map size %d x %d x %d is not supported", width, height, depth);
        return false;
    }
    m->width = (uint32_t)width;
    m->height = (uint32_t)height;
    m->depth = (uint32_t)depth;
    m->chunks_x = (m->width + 15) / 16;
    m->chunks_y = (m->height + 15) / 16;
    size_t nchunks = (size_t)m->chunks_x * m->chunks_y;
    // Zeroed, because read_vxl adds to the counts and chunk_reserve expects null entries with
    // capacity 0.
    m->chunks = (map_chunk*)calloc(nchunks, sizeof(map_chunk));
    CHECK_ALLOCATION_ERROR(m->chunks);
    size_t bits = (size_t)m->width * m->height * m->depth;
    m->geometry_words = (bits + 31) / 32;
    m->geometry = (uint32_t*)malloc(m->geometry_words * sizeof(uint32_t));
    CHECK_ALLOCATION_ERROR(m->geometry);
    if (!data) {
        for (size_t i = 0; i < nchunks; i++) chunk_reserve(&m->chunks[i], INITIAL_CHUNK_CAPACITY);
        memset(m->geometry, 0, m->geometry_words * sizeof(uint32_t));
        for (uint32_t y = 0; y < m->height; y++)
            for (uint32_t x = 0; x < m->width; x++)
                map_set_block(m, (int)x, (int)y, depth - 1, MAP_DEFAULT_COLOR);
        return true;
    }
    // Solid is the starting state, as read_column only clears air.
    memset(m->geometry, 0xFF, m->geometry_words * sizeof(uint32_t));
    // A 3 x 3 x 5 map has 45 bits in two words, so the last word keeps its low 13.
    if (bits & 31) m->geometry[m->geometry_words - 1] = (1u << (bits & 31)) - 1;  // padding stays 0
    return read_vxl(m, data, length);
}

// Leaves the store empty, so freeing it again does nothing.
void map_free(map_store* m) {
    if (m->chunks) {
        for (size_t i = 0; i < (size_t)m->chunks_x * m->chunks_y; i++) free(m->chunks[i].entries);
    }
    free(m->chunks);
    free(m->geometry);
    *m = map_store{};
}

// dst must hold a valid or empty store, as its arrays are freed first. Passing the same store
// twice would empty it.
void map_copy(const map_store* src, map_store* dst) {
    map_free(dst);
    if (!src->width) return;
    *dst = *src;
    const size_t n = (size_t)src->chunks_x * src->chunks_y;
    dst->chunks = (map_chunk*)calloc(n, sizeof(map_chunk));
    CHECK_ALLOCATION_ERROR(dst->chunks);
    for (size_t i = 0; i < n; i++) {
        const map_chunk& c = src->chunks[i];
        map_chunk& d = dst->chunks[i];
        // The copy has no spare room; its first added entry makes chunk_reserve grow the array.
        d.count = d.capacity = c.count;
        if (!c.count) continue;
        d.entries = (map_entry*)malloc(c.count * sizeof(map_entry));
        CHECK_ALLOCATION_ERROR(d.entries);
        memcpy(d.entries, c.entries, c.count * sizeof(map_entry));
    }
    dst->geometry = (uint32_t*)malloc(src->geometry_words * sizeof(uint32_t));
    CHECK_ALLOCATION_ERROR(dst->geometry);
    memcpy(dst->geometry, src->geometry, src->geometry_words * sizeof(uint32_t));
}

// x and y wrap round the map, so any value is accepted; z does not, being air above the map and
// solid below.
bool map_is_solid(const map_store* m, int x, int y, int z) {
    if (!m->width) return true;
    if (z < 0) return false;
    if ((uint32_t)z >= m->depth) return true;
    return bit_get(m, bit_index(m, wrap(x, m->width), wrap(y, m->height), (uint32_t)z));
}

// Does not wrap, unlike map_is_solid. Returns 0 for air and outside the map, and the default
// colour for a solid voxel without an entry.
uint32_t map_get_color(const map_store* m, int x, int y, int z) {
    if (!in_map(m, x, y, z)) return 0;
    if (!bit_get(m, bit_index(m, (uint32_t)x, (uint32_t)y, (uint32_t)z))) return 0;
    const map_entry* e = find_color(m, (uint32_t)x, (uint32_t)y, (uint32_t)z);
    return e ? e->color : MAP_DEFAULT_COLOR;
}

void map_set_block(map_store* m, int x, int y, int z, uint32_t color) {
    if (!in_map(m, x, y, z)) return;
    // The bit comes first, because set_color and the neighbour checks below judge exposure by the
    // bitmap.
    bit_set(m, bit_index(m, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    set_color(m, (uint32_t)x, (uint32_t)y, (uint32_t)z, color);
    for (const auto& d : NEIGHBOURS) {
        int nz = z + d[2];
        if (nz < 0 || (uint32_t)nz >= m->depth) continue;
        uint32_t nx = wrap(x + d[0], m->width), ny = wrap(y + d[1], m->height);
        // A neighbour whose last open side was just closed loses its entry, which keeps entries to
        // surface voxels.
        if (bit_get(m, bit_index(m, nx, ny, (uint32_t)nz)) && !is_surface(m, nx, ny, (uint32_t)nz))
            remove_entry(m, nx, ny, (uint32_t)nz);
    }
}

void map_remove_block(map_store* m, int x, int y, int z) {
    // The bottom layer cannot be removed. This also means the neighbour below is inside the map,
    // so only z above the top needs a check in the loop.
    if (!in_map(m, x, y, z) || (uint32_t)z >= m->depth - 1) return;
    bool exposed[6] = {};
    uint32_t n[6][3];
    for (int k = 0; k < 6; k++) {
        int nz = z + NEIGHBOURS[k][2];
        n[k][0] = wrap(x + NEIGHBOURS[k][0], m->width);
        n[k][1] = wrap(y + NEIGHBOURS[k][1], m->height);
        n[k][2] = (uint32_t)nz;
        if (nz < 0) continue;
        // Must be noted before the bit is cleared: it marks the solid neighbours that are still
        // hidden. Only these get the default colour afterwards, while those already visible keep
        // their own.
        exposed[k] = bit_get(m, bit_index(m, n[k][0], n[k][1], n[k][2])) &&
                     !is_surface(m, n[k][0], n[k][1], n[k][2]);
    }
    remove_entry(m, (uint32_t)x, (uint32_t)y, (uint32_t)z);
    bit_clear(m, bit_index(m, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    for (int k = 0; k < 6; k++)
        if (exposed[k] && is_surface(m, n[k][0], n[k][1], n[k][2]))
            set_color(m, n[k][0], n[k][1], n[k][2], MAP_DEFAULT_COLOR);
}

// solid has one byte per voxel in the order of bit_index: z fastest, then x, then y. color is
// asked once for each surface voxel, and ctx is handed to it unchanged. The store must already
// have been created at its size.
void map_fill(map_store* m, const uint8_t* solid, uint32_t (*color)(int x, int y, int z, void* ctx),
              void* ctx) {
    const size_t bits = (size_t)m->width * m->height * m->depth;
    // All bits are set before the colour pass, since exposure depends on neighbours that pass has
    // not reached yet.
    memset(m->geometry, 0, m->geometry_words * sizeof(uint32_t));
    for (size_t i = 0; i < bits; i++)
        if (solid[i]) m->geometry[i >> 5] |= 1u << (i & 31);
    // The arrays keep their capacity for reuse.
    for (size_t c = 0; c < (size_t)m->chunks_x * m->chunks_y; c++) m->chunks[c].count = 0;
    for (uint32_t y = 0; y < m->height; y++)
        for (uint32_t x = 0; x < m->width; x++) {
            map_chunk* c = chunk_of(m, x, y);
            // Going down z inside x inside y gives each chunk its keys in ascending order, as
            // chunk_append needs.
            for (uint32_t z = 0; z < m->depth; z++)
                if (is_surface(m, x, y, z))
                    chunk_append(c, map_key((int)x, (int)y, (int)z), color((int)x, (int)y, (int)z, ctx));
        }
}

void map_write_buffer(const map_store* m, std::vector<uint8_t>* out) {
    // A typical map takes a few bytes per column; reserving avoids most regrowth.
    out->reserve(out->size() + (size_t)m->width * m->height * 12);
    // The columns of a chunk are visited in key order, so one running position per chunk
    // of the current chunk row finds each column's entries.
    std::vector<uint32_t> next(m->chunks_x);
    for (uint32_t y = 0; y < m->height; y++) {
        // Every 16 rows a new row of chunks begins, and its entries are read from the start.
        if (y % 16 == 0) std::fill(next.begin(), next.end(), 0);
        for (uint32_t x = 0; x < m->width; x++) write_column(m, x, y, &next[x >> 4], out);
    }
}

// Returns the number of bytes written, or 0 on failure; a created map gives at least 4 bytes per
// column.
size_t map_write(const map_store* m, const char* path) {
    std::vector<uint8_t> buf;
    map_write_buffer(m, &buf);
    return file_write_atomic(path, buf.data(), buf.size()) ? buf.size() : 0;
}

void map_init() {
    map_lock_write();
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    map_unlock_write();
}

// The write lock is held through the whole parse, so readers wait and none sees a half-loaded map.
// The old map is gone even when the data is rejected, which is why the event is raised in both
// cases.
bool map_replace(const uint8_t* data, size_t length) {
    map_lock_write();
    map_free(&g_map);
    bool ok = map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, data, length);
    map_unlock_write();
    event_raise(map_replaced);
    return ok;
}

// Takes over the arrays of *fresh and leaves it empty. Only the exchange happens under the lock;
// freeing the old map, which may be large, comes after.
void map_swap(map_store* fresh) {
    map_lock_write();
    map_store old = g_map;
    g_map = *fresh;
    map_unlock_write();
    *fresh = map_store{};
    map_free(&old);
    event_raise(map_replaced);
}

bool map_save_file(const char* path) {
    map_lock_read();
    size_t n = map_write(&g_map, path);
    // Kept across the unlock so the caller can still report why the write failed.
    const int err = errno;
    map_unlock_read();
    errno = err;
    return n > 0;
}

// path receives the chosen name. If vxl/100.vxl exists, vxl/100-2.vxl is tried next, then
// vxl/100-3.vxl.
bool map_save_timestamped(char* path, size_t size) {
    const long now = (long)time(nullptr);
    snprintf(path, size, "vxl/%ld.vxl", now);
    for (int n = 2; file_exists(path); n++) snprintf(path, size, "vxl/%ld-%d.vxl", now, n);
    return map_save_file(path);
}

// Takes world axes, in which height counts upwards and z is the map's y. The colour has red and
// blue swapped on its way into the store.
void map_edit_block(int x, int height, int z, uint32_t color) {
    map_lock_write();
    // Copied under the lock, as it is needed again after the unlock.
    const int d = (int)g_map.depth;
    // Range first: heights come from the wire, and the flip could overflow.
    const bool on_map = height >= 0 && height < d && in_map(&g_map, x, z, map_z_of(height, d));
    if (on_map) {
        if (color == MAP_EDIT_REMOVE)
            map_remove_block(&g_map, x, z, map_z_of(height, d));
        else
            map_set_block(&g_map, x, z, map_z_of(height, d), colour_swap_red_blue(color));
    }
    map_unlock_write();
    // Called after the unlock so the callback may lock the map. It runs for each position on the
    // map, even when nothing changed, as when the bottom layer refuses removal.
    if (on_map && map_on_block_changed) map_on_block_changed(x, z, map_z_of(height, d));
}

bool map_is_solid_clipped(int x, int z, int d) {
    map_lock_read();
    const int depth = (int)g_map.depth, w = (int)g_map.width, h = (int)g_map.height;
    bool r;
    if (d < 0) {
        r = false;
    } else if (d >= depth) {
        r = true;
    } else {
        // The bottom layer answers for the layer above it: with depth 64, asking for 63 tests 62,
        // so the floor counts as solid only where something stands on it.
        if (d == depth - 1) d = depth - 2;
        if (x < 0) x += w;
        if (x >= w) x -= w;
        if (z < 0) z += h;
        if (z >= h) z -= h;
        r = map_is_solid(&g_map, x, z, d);
    }
    map_unlock_read();
    return r;
}

// Fills out with w * h columns of map_column_words words each, rows of x first; bit 0 of a
// column's first word is its z = 0. The region may cross the map's edges, as x and y wrap.
void map_copy_solid_region(const map_store* m, int x0, int y0, int w, int h, uint32_t* out) {
    const int words = map_column_words(m);
    const size_t total = m->geometry_words * 32;
    for (int j = 0; j < h; j++) {
        uint32_t y = wrap(y0 + j, m->height);
        for (int i = 0; i < w; i++) {
            uint32_t x = wrap(x0 + i, m->width);
            uint32_t* col = out + ((size_t)j * w + i) * words;
            size_t base = bit_index(m, x, y, 0);
            // When the depth is a multiple of 32, each column starts on a word and can be copied
            // whole.
            if ((base & 31) == 0 && (m->depth & 31) == 0) {
                memcpy(col, m->geometry + (base >> 5), (size_t)words * sizeof(uint32_t));
                continue;
            }
            for (int k = 0; k < words; k++) {
                uint32_t v = bits_get32(m->geometry, total, base + 32 * (size_t)k);
                uint32_t left = m->depth - 32 * (uint32_t)k;
                // Cuts off the bits of the following column: with depth 40, word 1 has 8 bits left
                // and the mask is 0xFF.
                if (left < 32) v &= (1u << left) - 1;
                col[k] = v;
            }
        }
    }
}

// cx and cy count chunks, not voxels; a chunk outside the map gives an empty list.
void map_copy_chunk_entries(const map_store* m, int cx, int cy, std::vector<map_entry>* out) {
    out->clear();
    if (cx < 0 || cy < 0 || (uint32_t)cx >= m->chunks_x || (uint32_t)cy >= m->chunks_y) return;
    const map_chunk* c = &m->chunks[(uint32_t)cy * m->chunks_x + (uint32_t)cx];
    out->assign(c->entries, c->entries + c->count);
}

// x and y are voxel coordinates. The solid bits of the whole map are copied but the colours of one
// chunk only, so chunk_copy_get_color returns 0 for voxels of other chunks.
void map_copy_chunk(const map_store* m, map_snapshot* s, int x, int y) {
    s->width = m->width;
    s->height = m->height;
    s->depth = m->depth;
    s->geometry.assign(m->geometry, m->geometry + m->geometry_words);
    map_copy_chunk_entries(m, x >> 4, y >> 4, &s->entries);
}

// Everything outside the map is solid, also above the top, and nothing wraps; map_is_solid differs
// on both points.
bool chunk_copy_is_solid(const map_snapshot* s, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || (uint32_t)x >= s->width || (uint32_t)y >= s->height ||
        (uint32_t)z >= s->depth)
        return true;
    // Must match bit_index, since the bitmap is copied word for word.
    size_t i = (uint32_t)z + (size_t)s->depth * ((uint32_t)x + (size_t)s->width * (uint32_t)y);
    return (s->geometry[i >> 5] >> (i & 31)) & 1;
}

uint32_t chunk_copy_get_color(const map_snapshot* s, int x, int y, int z) {
    // Checked before the key is built, so that an out-of-range value cannot spill into another
    // coordinate's bits and match the wrong voxel.
    if (x < 0 || y < 0 || z < 0 || x >= MAP_MAX_SIDE || y >= MAP_MAX_SIDE || z > 255) return 0;
    uint32_t key = map_key(x, y, z);
    auto it = std::lower_bound(s->entries.begin(), s->entries.end(), key,
                               [](const map_entry& a, uint32_t k) { return a.key < k; });
    // The top byte is dropped. A voxel without an entry and a black one both give 0.
    return it != s->entries.end() && it->key == key ? it->color & 0xFFFFFF : 0;
}

// clear alone would keep the capacity, so shrink_to_fit asks for the memory back.
void chunk_copy_free(map_snapshot* s) {
    s->geometry.clear();
    s->geometry.shrink_to_fit();
    s->entries.clear();
    s->entries.shrink_to_fit();
}

// Lists the cells from a to b, both included, moving along one axis at a time so that successive
// cells share a face. Both ends are first clamped into the map. From (0,0,0) to (4,2,0) it visits
// (1,0,0), (1,1,0), (2,1,0), (3,1,0) and (3,2,0) in between, 7 cells in all.
int cube_line(map_cell a, map_cell b, map_cell out[MAP_LINE_MAX]) {
    auto clamp_cell = [](map_cell v) {
        return map_cell{std::clamp(v.x, 0, MAP_WIDTH - 1), std::clamp(v.y, 0, MAP_HEIGHT - 1),
                        std::clamp(v.z, 0, MAP_DEPTH - 1)};
    };
    a = clamp_cell(a);
    b = clamp_cell(b);
    const int d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const int ad[3] = {std::abs(d[0]), std::abs(d[1]), std::abs(d[2])};
    int dominant = 2;
    if (ad[0] >= ad[1] && ad[0] >= ad[2]) dominant = 0;
    else if (ad[1] >= ad[2]) dominant = 1;
    int step[3];
    // value is the distance along the line to the next cell border on an axis, inc the distance
    // between two borders, with 1024 units for one cell of the longest axis.
    int64_t inc[3], value[3];
    for (int i = 0; i < 3; i++) {
        step[i] = d[i] >= 0 ? 1 : -1;
        if (i == dominant) {
            inc[i] = 1024;
            value[i] = 512;
        } else if (d[i] == 0) {
            // An axis without movement gets its first border about 1024 cells away, so the others
            // step first.
            inc[i] = 2097151;
            value[i] = 1048575;
        } else {
            // An axis that moves 2 cells while the longest moves 4 crosses a border every 4 * 1024
            // / 2 = 2048 units, the first after half of that.
            inc[i] = std::llabs((int64_t)d[dominant] * 1024 / d[i]);
            value[i] = inc[i] / 2;
        }
        // Matters only for an odd inc, where the halves differ by one: 7 against 3 cells gives
        // 2389, so a rising axis starts at 1195 and a falling one at 1194.
        if (step[i] > 0) value[i] = inc[i] - value[i];
    }
    int c[3] = {a.x, a.y, a.z};
    const int limit[3] = {MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH};
    int count = 0;
    for (;;) {
        out[count++] = map_cell{c[0], c[1], c[2]};
        // The count test keeps the writes inside out, whatever the distance between the cells.
        if (count == MAP_LINE_MAX || (c[0] == b.x && c[1] == b.y && c[2] == b.z)) break;
        // Ties go to z, then y over x.
        const int axis = value[2] <= value[0] && value[2] <= value[1] ? 2 : value[0] < value[1] ? 0 : 1;
        c[axis] += step[axis];
        if (c[axis] < 0 || c[axis] >= limit[axis]) break;
        value[axis] += inc[axis];
    }
    return count;
}
